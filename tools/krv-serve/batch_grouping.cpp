/*
 * Checks the format and mode, puts the posted body in a file and runs that file through one of two
 * loops, one for CSV spells and one for JSON lines. Both loops fill the same Grouped record in a
 * single pass: two JSON arrays, the output text and the summary, with warnings collected beside
 * it. Each spell or line adds one entry to the cases array, and its rows point back to that entry
 * by index, so the two arrays must advance together. The finished arrays are then spliced into the
 * reply as raw JSON, and the complete reply is measured against the limit.
 */
#include "batch_grouping.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/tool_error.h"
#include "csv_result_writer.h"
#include "host/byte_block.h"
#include "host/csv_input_checks.h"
#include "host/csv_spell_reader.h"
#include "host/export_call.h"
#include "host/json_lines_reader.h"
#include "limit_options.h"
#include "posted_file.h"
#include "processor_krv.h"
#include "result_reader.h"
#include "summary.h"
#include "tool_messages.h"

namespace krv::serve {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
using group::CsvResultWriter;
using group::ResultReader;
using group::Summary;

// Most responses fit the first buffer; the export's count sizes the second.
constexpr size_t kFirstCapacity = 16 * 1024;
// As krv-group: so many "{}" lines are reported one by one, the rest counted.
constexpr uint64_t kMalformedReports = 100;

// The length is passed explicitly, so the view needs no terminating zero.
void Text(Writer& writer, std::string_view text) {
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// Null keeps "no result" apart from false, which means that a result was read and was not a
// success.
void Bool(Writer& writer, const ResultReader::Record* record) {
  if (record == nullptr) {
    writer.Null();
  } else {
    writer.Bool(record->success);
  }
}

// The member pointer lets one function write several text columns. A missing record gives null, an
// empty member an empty string.
void Item(Writer& writer, const char* key, const ResultReader::Record* record, const std::string ResultReader::Record::*member) {
  writer.Key(key);
  if (record == nullptr) {
    writer.Null();
  } else {
    Text(writer, record->*member);
  }
}

// One row per episode of a response, with the errors as the CSV's Errors
// cell lists them: the episode's, then the spell's, or why it was not grouped.
struct RowIds {
  // Views that own nothing: the text they point at must outlive the WriteRows call that reads
  // them.
  std::string_view spellId, id;
  uint64_t line = 0;
};
// The ids decide how many rows are written, and episodes are matched to them by position. With 3
// ids and 2 episodes, the third row has null episode columns but still carries the spell's columns
// and errors.
void WriteRows(Writer& rows, size_t caseIndex, const ResultReader::Result& result, std::span<const RowIds> ids,
               const host::CsvLayout& layout, std::string_view notGrouped) {
  const ResultReader::Record* spell = result.grouped ? &result.spell : nullptr;
  // Built once, because the same spell errors are repeated on each row after the episode's own.
  std::vector<std::string> spellErrors;
  if (spell != nullptr) {
    for (size_t i = 0; i < spell->errorCount; ++i) {
      spellErrors.push_back(CsvResultWriter::DescribeError(spell->errors[i], true, layout));
    }
  } else {
    // The reason is empty when a response was read but not marked as grouped. The fixed text
    // covers that case, so a row that was not grouped always shows at least one error.
    spellErrors.emplace_back(notGrouped.empty() ? "not grouped: the plug-in did not accept the request" : notGrouped);
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    const ResultReader::Record* episode = result.grouped && i < result.episodeCount ? &result.episodes[i] : nullptr;
    rows.StartObject();
    rows.Key("Case");
    rows.Uint64(caseIndex);
    rows.Key("Line");
    rows.Uint64(ids[i].line);
    rows.Key("SpellId");
    Text(rows, ids[i].spellId);
    rows.Key("Id");
    Text(rows, ids[i].id);
    rows.Key("Success");
    Bool(rows, episode);
    Item(rows, "DominantServiceLine", episode, &ResultReader::Record::dominant);
    Item(rows, "DominantNpoc", episode, &ResultReader::Record::npoc);
    Item(rows, "ServiceLine", episode, &ResultReader::Record::serviceLines);
    rows.Key("SpellSuccess");
    Bool(rows, spell);
    Item(rows, "SpellDominantServiceLine", spell, &ResultReader::Record::dominant);
    rows.Key("Errors");
    rows.StartArray();
    if (episode != nullptr) {
      for (size_t e = 0; e < episode->errorCount; ++e) {
        Text(rows, CsvResultWriter::DescribeError(episode->errors[e], false, layout));
      }
    }
    for (const std::string& error : spellErrors) Text(rows, error);
    rows.EndArray();
    rows.EndObject();
  }
}

// What the file has yielded so far. Each buffer holds complete JSON only after its loop has closed
// the array, which must happen before Group splices it into the reply.
struct Grouped {
  rapidjson::StringBuffer cases, rows;
  std::string output;
  Summary summary;
};

// A spell ends in one of three ways: its response is read, its response is refused for size, or it
// is not sent at all. All three still write a case, CSV output and JSON rows.
void GroupCsv(const PostedFile& file, const std::string& mode, const host::KnownFields& known, size_t limit,
              ToolMessages& warnings, Grouped& grouped) {
  Writer cases(grouped.cases);
  Writer rows(grouped.rows);
  cases.StartArray();
  rows.StartArray();
  host::CsvInputChecks checks({',', mode, known}, [&warnings](const std::string& message) { warnings.Add(message); });
  const uint64_t maxSpellRows = group::LimitOptions::kDefaultMaxSpellRows;
  host::CsvSpellReader reader({file.path()}, checks,
                              {group::LimitOptions::kDefaultMaxLine, maxSpellRows,
                               host::CsvSpellReader::LongSpells::kInPieces});
  host::ExportCall call(&CS_Process, kFirstCapacity, limit);
  // One reader serves the whole file: each result is written out before the next response is read.
  ResultReader results;
  grouped.output = CsvResultWriter::Header();
  host::CsvSpell spell;
  std::vector<RowIds> ids;
  size_t caseIndex = 0;
  while (reader.Next(&spell)) {
    std::string notGrouped = spell.NotGrouped(maxSpellRows);
    // Spells held back for length stay out of the malformed count. Below, one marked tooLong is
    // counted as refused, and a piece without that mark is not counted.
    const bool malformed = !spell.piece && !spell.tooLong && !notGrouped.empty();
    if (!notGrouped.empty()) notGrouped.insert(0, "not grouped: ");
    const host::CsvLayout& layout = *spell.layout;
    const ResultReader::Result* result = nullptr;
    cases.StartObject();
    cases.Key("Line");
    // Relies on the reader handing out no spell without rows.
    cases.Uint64(spell.rows.front().line);
    cases.Key("Request");
    if (notGrouped.empty()) {
      const std::string request = layout.Request(spell.rows, spell.group);
      // RawValue does not check its text, so the layout must produce a valid JSON object. The page
      // is given the same text that the plug-in receives.
      cases.RawValue(request.data(), request.size(), rapidjson::kObjectType);
      const host::ExportCall::Answer answer = call.Process(request.c_str());
      if (answer.refusedLength != 0) {
        // Filling the reason here carries the refusal into both the CSV output and the JSON rows,
        // while `result` stays null and is replaced by the not-grouped result below.
        notGrouped = "not grouped: the response of " + std::to_string(answer.refusedLength) +
                     " bytes is larger than the " + std::to_string(call.limit()) +
                     " bytes one thread may hold (--response-memory)";
        grouped.summary.AddRefused(host::ExportCall::kRefusedField, host::ExportCall::kRefusedMessage);
        warnings.Add("krv-group: " + layout.source() + ":" + std::to_string(spell.rows.front().line) +
                     ": error: the response of " + std::to_string(answer.refusedLength) + " bytes is larger than the " +
                     std::to_string(call.limit()) +
                     " bytes one thread may hold (--response-memory over --threads); the spell is not grouped\n");
      } else {
        result = &results.Read(answer.response);
        grouped.summary.Add(*result);
      }
    } else {
      cases.Null();
      if (malformed) {
        grouped.summary.AddMalformed();
      } else if (spell.tooLong) {
        grouped.summary.AddRefused("SpellId", "has more rows than --max-spell-rows");
      }
    }
    cases.EndObject();
    if (result == nullptr) result = &results.NotGrouped();
    // The CSV output and the JSON rows are made from the same result and reason, so they tell the
    // same story for each spell.
    CsvResultWriter::AppendRows(*result, spell.rows, layout, &grouped.output, notGrouped);
    ids.clear();
    for (const host::CsvRow& row : spell.rows) ids.push_back({layout.SpellId(row), layout.Id(row), row.line});
    // The index advances once per spell, in step with the one object added to `cases` above.
    WriteRows(rows, caseIndex++, *result, ids, layout, notGrouped);
  }
  checks.ReportUnshown();
  cases.EndArray();
  rows.EndArray();
}

// Every line that is not too long goes to the plug-in, even one that does not parse here: the
// local parse only decides whether the request can be shown and supplies the ids. Each line read
// appends one answer and a newline to the output, whatever happened to it, so answers stay in the
// order of the requests.
void GroupJsonLines(const PostedFile& file, size_t limit, ToolMessages& warnings, Grouped& grouped) {
  Writer cases(grouped.cases);
  Writer rows(grouped.rows);
  cases.StartArray();
  rows.StartArray();
  const size_t maxLine = group::LimitOptions::kDefaultMaxLine;
  host::JsonLinesReader reader({file.path()}, maxLine);
  host::ExportCall call(&CS_Process, kFirstCapacity, limit);
  ResultReader results;
  // JSON Lines have no columns: errors name their items and entries.
  const host::CsvLayout layout({}, file.path(), 0);
  host::ByteBlock block;
  reader.Begin(block);
  host::JsonLinesReader::Line line;
  uint64_t malformedReported = 0;
  std::vector<RowIds> ids;
  std::vector<std::string> idTexts;
  size_t caseIndex = 0;
  while (reader.Next(block, &line)) {
    const char* text = block.bytes.get() + line.offset;
    const std::string& source = *line.source;
    const std::string where = source + ":" + std::to_string(line.number);
    rapidjson::Document request;
    // This form of Parse leaves the source text unchanged, so the plug-in still receives the line
    // as it was posted.
    if (!line.tooLong) request.Parse(text, line.length);
    const bool isObject = !line.tooLong && !request.HasParseError() && request.IsObject();
    cases.StartObject();
    cases.Key("Line");
    cases.Uint64(line.number);
    cases.Key("Request");
    if (isObject) {
      // Only text that parsed as an object may be spliced in. RawValue would write a broken line
      // unchecked and spoil the whole reply.
      cases.RawValue(text, line.length, rapidjson::kObjectType);
    } else {
      cases.Null();
    }
    cases.EndObject();

    std::string notGrouped;
    const ResultReader::Result* result = nullptr;
    if (line.tooLong) {
      grouped.output += "{}\n";
      grouped.summary.AddMalformed();
      notGrouped = "not grouped: the line is longer than --max-line";
      // The counter keeps rising after the warnings stop, so the rest can be totalled after the
      // loop: 130 malformed lines give 100 warnings and a final count of 30.
      if (++malformedReported <= kMalformedReports) {
        warnings.Add("krv-group: " + where + ": warning: the line is longer than " + std::to_string(maxLine) +
                     " bytes (--max-line); it is skipped and answered with {}\n");
      }
    } else {
      // No length is passed, so the line must end with a zero byte inside the block.
      const host::ExportCall::Answer answer = call.Process(text);
      if (answer.refusedLength != 0) {
        // The refusal is written as a response of its own, which keeps this line's place in the
        // output.
        grouped.output += host::ExportCall::RefusedResponse(answer.refusedLength, call.limit());
        grouped.output += '\n';
        grouped.summary.AddRefused(host::ExportCall::kRefusedField, host::ExportCall::kRefusedMessage);
        notGrouped = "not grouped: the response is larger than one thread may hold";
        warnings.Add("krv-group: " + where + ": error: the response of " + std::to_string(answer.refusedLength) +
                     " bytes is larger than the " + std::to_string(call.limit()) +
                     " bytes one thread may hold (--response-memory over --threads); the line is answered with an "
                     "error\n");
      } else {
        grouped.output.append(answer.response);
        grouped.output += '\n';
        grouped.summary.AddResponse(answer.response);
        // The order of the tests matters: the counter, shared with the over-long lines above,
        // rises only when the response is exactly {}.
        if (answer.response == "{}" && ++malformedReported <= kMalformedReports) {
          warnings.Add("krv-group: " + where + ": warning: not a valid grouping request, answered with {}\n");
        }
        result = &results.Read(answer.response);
      }
    }
    if (result == nullptr) result = &results.NotGrouped();

    // The rows' ids come from the request: a response names its episodes
    // only by position.
    const rapidjson::Value* spell = isObject ? tools::FindMember(request, "Spell") : nullptr;
    const rapidjson::Value* episodes = spell != nullptr ? tools::FindMember(*spell, "Episodes") : nullptr;
    // A value of another type counts as missing, because Size and indexing below need an array.
    if (episodes != nullptr && !episodes->IsArray()) episodes = nullptr;
    const size_t asked = episodes != nullptr ? episodes->Size() : 0;
    // A grouped response sets the number of rows; otherwise the request does, with at least one
    // row so that the reason is shown. A refused request with 3 episodes gives 3 rows, a line that
    // does not parse gives 1.
    const size_t count = result->grouped ? result->episodeCount : std::max<size_t>(asked, 1);
    const std::string_view spellId = spell != nullptr ? tools::StringOf(tools::FindMember(*spell, "Id")) : std::string_view();
    ids.clear();
    for (size_t i = 0; i < count; ++i) {
      // A response may name more episodes than the request holds; the extra rows get an empty id
      // instead of reading past the array.
      const std::string_view id =
          i < asked ? tools::StringOf(tools::FindMember((*episodes)[static_cast<rapidjson::SizeType>(i)], "Id"))
                    : std::string_view();
      ids.push_back({spellId, id, line.number});
    }
    WriteRows(rows, caseIndex++, *result, ids, layout, notGrouped);
  }
  reader.End(block);
  if (malformedReported > kMalformedReports) {
    warnings.Add("krv-group: warning: " + std::to_string(malformedReported - kMalformedReports) +
                 " more malformed lines were not reported one by one\n");
  }
  cases.EndArray();
  rows.EndArray();
}

}  // namespace

BatchGrouping::BatchGrouping(Settings settings) : settings_(std::move(settings)) {}

// The working state is local to the call, and settings_ is only read. A ToolError from storing or
// grouping the file becomes a 400 reply; other exceptions pass on to the caller.
EndpointReply BatchGrouping::Group(std::string_view body, std::string_view format, std::string_view mode,
                                   std::string_view name) const {
  const bool csv = format == "csv";
  if (!csv && format != "jsonl") {
    return EndpointReply::Error(400, "format must be csv or jsonl");
  }
  // An empty mode is accepted here, since a CSV file may name the group in its own column.
  if (!mode.empty() && mode != "APC" && mode != "NAC") {
    return EndpointReply::Error(400, "mode must be APC or NAC");
  }
  const auto started = std::chrono::steady_clock::now();
  const std::string shownName = PostedFile::SafeName(name, format);
  const size_t limit = host::ExportCall::LimitForLength(settings_.maxResponse);
  Grouped grouped;
  // Declared outside the try block so that the handler can still use it to word the message. It is
  // empty when storing the body was itself what failed.
  std::optional<PostedFile> file;
  try {
    file.emplace(body, shownName);
    ToolMessages warnings(*file, shownName);
    if (csv) {
      GroupCsv(*file, std::string(mode), settings_.known, limit, warnings, grouped);
    } else {
      GroupJsonLines(*file, limit, warnings, grouped);
    }
    // The time covers storing the posted file and grouping it, but not building the reply.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string summary = grouped.summary.Json(seconds);
    while (!summary.empty() && summary.back() == '\n') summary.pop_back();

    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("Format");
    Text(writer, format);
    writer.Key("Name");
    Text(writer, shownName);
    writer.Key("Cases");
    writer.RawValue(grouped.cases.GetString(), grouped.cases.GetSize(), rapidjson::kArrayType);
    writer.Key("Rows");
    writer.RawValue(grouped.rows.GetString(), grouped.rows.GetSize(), rapidjson::kArrayType);
    writer.Key("Warnings");
    warnings.Write(writer);
    writer.Key("Summary");
    writer.RawValue(summary.data(), summary.size(), rapidjson::kObjectType);
    writer.Key("Output");
    Text(writer, grouped.output);
    writer.Key("OutputType");
    Text(writer, csv ? "text/csv" : "application/x-ndjson");
    writer.EndObject();
    // The whole reply counts, including cases, rows and the escaped output, not just the output's
    // own length. A reply of exactly maxResponse bytes still passes.
    if (buffer.GetSize() > settings_.maxResponse) {
      return EndpointReply::Error(422, "the answer would be " + std::to_string(buffer.GetSize()) +
                                           " bytes, more than the limit of " +
                                           std::to_string(settings_.maxResponse) + " bytes");
    }
    return {200, "application/json", std::string(buffer.GetString(), buffer.GetSize())};
  } catch (const tools::ToolError& error) {
    return EndpointReply::Error(400, file ? file->Shown(error.what()) : std::string(error.what()));
  }
}

}  // namespace krv::serve
