/*
 * Explains a single case: RunExplain parses the options, prepares the plug-in's tables, picks the
 * case, asks for the explanation and writes it as text or JSON. PickCase first tries a JSON input
 * as one request and otherwise goes through its cases, insisting on exactly one unless a number or
 * SpellId selects it. WithWhyNot then adds the service lines asked about, and ExplainRequest makes
 * the call and holds the answer to the limit. JSON is parsed iteratively throughout, and
 * WriteValue writes it without recursion, so nesting depth does not threaten the stack.
 */
#include "explain_command.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "explain_options.h"
#include "common/argument_list.h"
#include "common/command_failures.h"
#include "explanation_text.h"
#include "common/json.h"
#include "common/option_value.h"
#include "common/output_file.h"
#include "host/case_source.h"
#include "host/csv_input_checks.h"
#include "host/export_call.h"
#include "host/input_stream.h"
#include "host/plugin_session.h"
#include "processor_krv.h"
#include "limit_options.h"
#include "common/tool_error.h"

namespace krv::group {

namespace {

using host::Case;
using host::CaseLimits;
using host::CaseSource;
using host::CsvInputChecks;
using host::InputStream;
using host::KnownFields;

using Options = ExplainOptions;

// The whole input when it holds at most `limit` bytes of lines; an input
// longer than that is no single request to explain.
std::optional<std::string> ReadAll(const std::string& path, size_t limit) {
  InputStream input(path);
  std::string text, line;
  bool tooLong = false;
  while (input.ReadLine(&line, limit, &tooLong)) {
    // The line feed added below counts too, which keeps text.size() within `limit` and the
    // subtraction from wrapping. With a limit of 10 and 4 bytes held, a line of 5 fits exactly and
    // a line of 6 is refused.
    if (tooLong || line.size() >= limit - text.size()) return std::nullopt;
    text.append(line).push_back('\n');
  }
  return text;
}

// Anything but white space after the object is a parse error, so JSON Lines with two requests fail
// here and are taken line by line instead.
bool IsJsonObject(const std::string& text) {
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  return !document.HasParseError() && document.IsObject();
}

// The one request line of JSON Lines read whole from standard input.
Case OnlyLineOf(const std::optional<std::string>& text, size_t limit) {
  if (!text) {
    throw tools::ToolError("<stdin> is longer than --max-line " + tools::ShowSize(limit) +
                           ": pick one case with --case N");
  }
  std::optional<Case> found;
  size_t number = 0;
  for (size_t start = 0; start < text->size();) {
    // ReadAll ends every line with a line feed, so one is always found here.
    const size_t end = text->find('\n', start);
    std::string line = text->substr(start, end - start);
    start = end + 1;
    // Blank lines are counted before they are skipped, so the label gives the true line number.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (found) throw tools::UsageError("<stdin> holds more than one case: pick one with --case N");
    found = Case{std::move(line), "<stdin>:" + std::to_string(number), "", ""};
  }
  if (!found) throw tools::ToolError("no request in <stdin>");
  return *found;
}

// The case asked for, as a request and a label.
Case PickCase(const Options& options) {
  // Trying the whole input first lets a request be spread over several lines. A file that is too
  // long or is no single object is read again below as JSON Lines.
  if (!options.csv && !options.caseNumber) {
    const std::optional<std::string> text = ReadAll(options.input, options.limits.maxLine);
    if (text && IsJsonObject(*text)) return Case{*text, options.input == "-" ? "<stdin>" : options.input, "", ""};
    // Standard input cannot be read a second time: its one case is picked
    // from what was read.
    if (!CaseSource::Rereadable(options.input)) return OnlyLineOf(text, options.limits.maxLine);
  }
  // CSV columns are checked by the prepared plug-in's schema, as grouping
  // checks them.
  CsvInputChecks checks({options.delimiter, options.mode, options.csv ? host::SchemaInputFields(host::PluginSession::Schema()) : KnownFields{}},
                        [](const std::string& message) { std::fputs(message.c_str(), stderr); });
  CaseSource source({options.input}, options.csv, std::move(checks),
                    CaseLimits{options.limits.maxLine, options.limits.maxSpellRows});
  Case c;
  size_t number = 0, found = 0;
  std::optional<Case> picked;
  while (source.Next(&c)) {
    ++number;
    // Without a number or SpellId every case is wanted, which is how a second one comes to be
    // noticed.
    const bool wanted = options.csv ? (options.spell.empty() || c.spellId == options.spell)
                                    : (!options.caseNumber || number == *options.caseNumber);
    if (!wanted) continue;
    // A numbered case or named spell ends the search at its first match. Otherwise reading goes
    // on, and `found` tells afterwards whether the choice was ambiguous.
    if (++found == 1) picked = c;
    if (options.caseNumber || !options.spell.empty()) break;
  }
  if (!picked) {
    // Without --case the message names request number 1, the one an input without requests lacks.
    throw tools::ToolError(options.csv ? "no spell with SpellId \"" + options.spell + "\" in " + options.input
                                : "no request number " + std::to_string(options.caseNumber.value_or(1)) + " in " +
                                      options.input);
  }
  if (!picked->notGrouped.empty()) {
    throw tools::ToolError(picked->label + ": " + picked->notGrouped + "; a case that is not grouped is not explained");
  }
  if (found > 1) {
    throw tools::UsageError(options.input + " holds more than one case: pick one with " +
                     (options.csv ? "--spell ID" : "--case N"));
  }
  return *picked;
}

// What rapidjson's Value::Accept gives `writer`, event for event, but with a
// stack of its own in place of recursion: a request nested however deep
// (which the iterative parser accepts) is written again without running out
// of the thread's stack. False when the writer refuses an event.
bool WriteValue(const rapidjson::Value& root, rapidjson::Writer<rapidjson::StringBuffer>& writer) {
  struct Open {
    const rapidjson::Value* container;
    rapidjson::SizeType next;
  };
  std::vector<Open> open;
  // A non-null `value` is the next to be written; null means going on with the innermost open
  // container. For {"a":[1]} the object is opened, key a written, the array opened and 1 written,
  // then the array and the object are closed in turn.
  const rapidjson::Value* value = &root;
  for (;;) {
    if (value != nullptr) {
      bool written = true;
      if (value->IsObject() || value->IsArray()) {
        written = value->IsObject() ? writer.StartObject() : writer.StartArray();
        open.push_back({value, 0});
      } else if (value->IsNull()) {
        written = writer.Null();
      } else if (value->IsBool()) {
        written = writer.Bool(value->GetBool());
      } else if (value->IsString()) {
        written = writer.String(value->GetString(), value->GetStringLength());
      } else if (value->IsDouble()) {
        written = writer.Double(value->GetDouble());
      } else if (value->IsInt()) {
        written = writer.Int(value->GetInt());
      } else if (value->IsUint()) {
        written = writer.Uint(value->GetUint());
      } else if (value->IsInt64()) {
        written = writer.Int64(value->GetInt64());
      } else {
        written = writer.Uint64(value->GetUint64());
      }
      if (!written) return false;
      value = nullptr;
    }
    // With no container open, the value just written was the root or the root has just been
    // closed.
    if (open.empty()) return true;
    // This reference holds only until the next push_back, which may move the stack's elements.
    // None happens before the loop comes round again.
    Open& top = open.back();
    if (top.container->IsObject()) {
      if (top.next == top.container->MemberCount()) {
        if (!writer.EndObject(top.container->MemberCount())) return false;
        open.pop_back();
        continue;
      }
      // The index moves on before the member's value is written, so that a nested container
      // returns to the following member when it closes.
      const auto& member = top.container->MemberBegin()[top.next++];
      if (!writer.Key(member.name.GetString(), member.name.GetStringLength())) return false;
      value = &member.value;
    } else {
      if (top.next == top.container->Size()) {
        if (!writer.EndArray(top.container->Size())) return false;
        open.pop_back();
        continue;
      }
      value = &(*top.container)[top.next++];
    }
  }
}

}  // namespace

std::string WithWhyNot(const std::string& request, const std::vector<std::string>& whyNot) {
  if (whyNot.empty()) return request;
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag>(request.c_str(), request.size());
  if (document.HasParseError() || !document.IsObject()) return request;
  auto& allocator = document.GetAllocator();
  rapidjson::Value value;
  // "all" is special only when it stands alone; beside other entries it becomes an ordinary array
  // element.
  if (whyNot.size() == 1 && whyNot.front() == "all") {
    value.SetString("all", allocator);
  } else {
    value.SetArray();
    for (const std::string& line : whyNot) {
      value.PushBack(rapidjson::Value(line.data(), static_cast<rapidjson::SizeType>(line.size()), allocator),
                     allocator);
    }
  }
  // AddMember does not look for an existing name, so without this removal a request that already
  // has a WhyNot would end up with two.
  document.RemoveMember("WhyNot");
  document.AddMember("WhyNot", value, allocator);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  if (!WriteValue(document, writer)) return request;
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string ExplainRequest(const std::string& request, uint64_t limit) {
  // An explanation that fits the first buffer comes back whatever its
  // length, and is held to the limit below.
  host::ExportCall call(&CS_Explain, size_t{1} << 16, host::ExportCall::LimitForLength(limit));
  host::ExportCall::Answer answer;
  try {
    answer = call.Process(request.c_str());
  } catch (const host::ExportCall::NoAnswer&) {
    throw tools::ToolError("the plug-in gave no explanation");
  }
  // A refused answer has only its length, so that length stands in for the response's size in the
  // test and the message.
  const uint64_t length = answer.refusedLength != 0 ? answer.refusedLength : answer.response.size();
  // Two cases end here. With a limit of 1000, an answer of 5000 bytes fits the first buffer of
  // 65536 and is stopped by its length; an answer within the limit can still be refused by the
  // call, and then the message names the 32-bit buffer.
  if (length > limit || answer.refusedLength != 0) {
    throw tools::ToolError("the explanation of " + std::to_string(length) + " bytes is larger than " +
                           (length > limit ? "--response-memory " + tools::ShowSize(limit) : "a 32-bit buffer"));
  }
  // The returned string has its own copy of the bytes, so it does not depend on `call`, which ends
  // here.
  return std::string(answer.response);
}

int RunExplain(int argc, char** argv) {
  return tools::RunReportingFailures("krv-group", "krv-group explain --help", 2, [&] {
    const Options options = ExplainOptions::Parse(argc, argv);
    if (options.help) {
      std::fputs(ExplainOptions::Help().c_str(), stdout);
      return 0;
    }
    // An unreadable input is reported before the output file is touched. Standard input is left to
    // the reading itself.
    if (options.input != "-") InputStream::CheckReadable(options.input);
    tools::OutputFile output(options.output);
    auto prepare = [&] {
      const host::PrepareReport report = host::PluginSession::Prepare(options.tables);
      if (!report.prepared()) report.PrintFailure("krv-group", host::PrepareReport::NoReason::kLeaveOut);
      return report.prepared();
    };
    // A CSV input's columns are checked against the prepared plug-in, so
    // its tables come first; a JSON case is picked before them.
    if (options.csv && !prepare()) return 1;
    const Case picked = PickCase(options);
    if (!options.csv && !prepare()) return 1;
    const std::string document =
        ExplainRequest(WithWhyNot(picked.request, options.whyNot), options.limits.responseMemory);
    if (options.json) {
      output.Write(document);
      output.Write("\n");
    } else {
      // Only the text form needs the document parsed; --json passes the plug-in's bytes on as they
      // came.
      rapidjson::Document parsed;
      parsed.Parse<rapidjson::kParseIterativeFlag>(document.c_str(), document.size());
      if (parsed.HasParseError() || !parsed.IsObject()) throw tools::ToolError("the plug-in's explanation is not JSON");
      output.Write(ExplanationText(parsed, picked.label));
    }
    // Commit comes last, so a failed preparation or an exception leaves without committing the
    // output.
    output.Commit();
    return 0;
  });
}

}  // namespace krv::group
