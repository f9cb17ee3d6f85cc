/*
 * Answers a comparison request by grouping each case twice, first with the plug-in in this process
 * and then through the child that holds the new tables, and writing what differs as JSON. Compare
 * checks the parameters and picks the path: CompareCase handles one request in memory, while
 * CompareFile puts the body in a PostedFile and reads its cases one by one. Both use the same
 * limit for the two sets, answer 502 when the child is gone, and pass the finished text through
 * Bounded.
 */
#include "table_comparison.h"

#include <optional>
#include <utility>

#include "case_comparison.h"
#include "common/json.h"
#include "common/tool_error.h"
#include "compare_summary.h"
#include "compared_case.h"
#include "difference_record.h"
#include "host/case_source.h"
#include "host/csv_input_checks.h"
#include "host/export_call.h"
#include "limit_options.h"
#include "posted_file.h"
#include "processor_krv.h"
#include "table_set_answer.h"
#include "table_set_child.h"
#include "tool_messages.h"

namespace krv::serve {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
using group::ComparedCase;
using group::TableSetAnswer;

constexpr size_t kFirstCapacity = 16 * 1024;
constexpr const char kChildGone[] = "the process that holds the --against tables has ended";

// The length is passed along because a string_view need not end in a NUL byte.
void Text(Writer& writer, std::string_view text) {
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// An answer that is JSON embedded as it is, any other as a string, as
// compare's records embed them.
void Embedded(Writer& writer, const std::string& text) {
  rapidjson::Document document;
  // The iterative parser keeps its state on the heap, so a deeply nested answer cannot exhaust the
  // thread's stack. The parse only decides whether the text is JSON and of which type; the
  // original bytes are what is written.
  document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  if (document.HasParseError()) {
    Text(writer, text);
  } else {
    writer.RawValue(text.data(), text.size(), document.GetType());
  }
}

// Measures the complete reply, not a single answer in it. A reply of exactly maxResponse bytes
// still passes; one byte more gives 422.
EndpointReply Bounded(const rapidjson::StringBuffer& buffer, size_t maxResponse) {
  if (buffer.GetSize() > maxResponse) {
    return EndpointReply::Error(422, "the answer would be " + std::to_string(buffer.GetSize()) +
                                         " bytes, more than the limit of " + std::to_string(maxResponse) + " bytes");
  }
  return {200, "application/json", std::string(buffer.GetString(), buffer.GetSize())};
}

// The new set's answer as compare takes it: a response over the limit is
// the error line grouping writes in its place.
std::optional<TableSetAnswer> NewAnswer(TableSetChild& against, const std::string& request, size_t limit) {
  // No answer means that the child has ended, which callers must keep apart from a refused
  // response: the first ends the whole request with 502, the second is compared like any other
  // answer.
  std::optional<TableSetChild::Answer> answer = against.Process(request);
  if (!answer) return std::nullopt;
  if (answer->refusedLength != 0) {
    return TableSetAnswer{host::ExportCall::RefusedResponse(answer->refusedLength, limit), true, answer->refusedLength};
  }
  return TableSetAnswer{std::move(answer->response), false, 0};
}

}  // namespace

TableComparison::TableComparison(TableSetChild& against, Settings settings)
    : against_(against), settings_(std::move(settings)) {}

EndpointReply TableComparison::Compare(std::string_view body, std::string_view format, std::string_view mode,
                                       std::string_view name) const {
  if (format != "case" && format != "csv" && format != "jsonl") {
    return EndpointReply::Error(400, "format must be case, csv or jsonl");
  }
  // An empty mode is allowed and means that none was given. The check comes before the split by
  // format, so a bad mode is refused for a single case too, although CompareCase does not use it.
  if (!mode.empty() && mode != "APC" && mode != "NAC") return EndpointReply::Error(400, "mode must be APC or NAC");
  if (format == "case") return CompareCase(body);
  return CompareFile(body, format == "csv", mode, name);
}

EndpointReply TableComparison::CompareCase(std::string_view body) const {
  host::Case c;
  c.request.assign(body);
  // As /api/group: a body with a NUL byte is no JSON text.
  if (c.request.find('\0') != std::string::npos) c.request.clear();
  const size_t limit = host::ExportCall::LimitForLength(settings_.maxResponse);
  host::ExportCall call(&CS_Process, kFirstCapacity, limit);
  const TableSetAnswer before = TableSetAnswer::Group(c, call);
  const std::optional<TableSetAnswer> after = NewAnswer(against_, c.request, limit);
  if (!after) return EndpointReply::Error(502, kChildGone);
  // SameAs alone decides whether the answers differ; the item by item comparison runs only then,
  // and otherwise Changes is an empty array.
  const bool differs = !before.SameAs(*after);
  const std::vector<group::ResultChange> changes =
      differs ? group::CompareResponses(before.text, after->text) : std::vector<group::ResultChange>();

  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  writer.Key("Format");
  Text(writer, "case");
  writer.Key("OldTables");
  Text(writer, settings_.oldTables);
  writer.Key("NewTables");
  Text(writer, settings_.newTables);
  writer.Key("Old");
  Embedded(writer, before.text);
  writer.Key("New");
  Embedded(writer, after->text);
  writer.Key("Differs");
  writer.Bool(differs);
  writer.Key("Changes");
  writer.StartArray();
  for (const group::ResultChange& change : changes) {
    writer.StartObject();
    writer.Key("Episode");
    // A change that belongs to no episode has no number and is written as null.
    if (change.episode) {
      writer.Uint64(*change.episode);
    } else {
      writer.Null();
    }
    writer.Key("Item");
    Text(writer, change.item);
    writer.Key("Old");
    Text(writer, change.before);
    writer.Key("New");
    Text(writer, change.after);
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  // Two answers that each fit can still be too long together: with a limit of 4096, two JSON
  // answers of 3000 bytes make a reply of over 6000 and get 422.
  return Bounded(buffer, settings_.maxResponse);
}

EndpointReply TableComparison::CompareFile(std::string_view body, bool csv, std::string_view mode,
                                           std::string_view name) const {
  const std::string_view format = csv ? "csv" : "jsonl";
  const std::string shownName = PostedFile::SafeName(name, format);
  const size_t limit = host::ExportCall::LimitForLength(settings_.maxResponse);
  // Declared outside the try block so that the handler can still take the folder out of an error
  // message. It also outlives the source that reads the file.
  std::optional<PostedFile> file;
  try {
    file.emplace(body, shownName);
    ToolMessages messages(*file, shownName);
    // The known input items are for the checks of CSV columns, so a JSON Lines file gets an empty
    // set.
    host::CsvInputChecks checks({',', std::string(mode), csv ? settings_.known : host::KnownFields{}},
                                [&messages](const std::string& message) { messages.Add(message); });
    host::CaseSource source({file->path()}, csv, std::move(checks),
                            {group::LimitOptions::kDefaultMaxLine, group::LimitOptions::kDefaultMaxSpellRows});
    host::ExportCall call(&CS_Process, kFirstCapacity, limit);
    group::CompareSummary summary;
    std::string report(csv ? group::DifferenceRecord::kCsvHeader : std::string_view());
    rapidjson::StringBuffer records;
    Writer recordWriter(records);
    recordWriter.StartArray();
    ComparedCase item;
    while (source.Next(&item.c)) {
      // The item is reused for each case, so what the previous one left must be cleared.
      item.differs = false;
      item.changes.clear();
      // Counted before any skip, so the summary's total includes cases that are not grouped and
      // cases that do not differ.
      summary.CountCase();
      // The case is named as the user's file, not by our folder.
      item.c.label = file->Shown(std::move(item.c.label));
      if (!item.c.notGrouped.empty()) {
        messages.Add("krv-group: " + item.c.label + ": warning: " + item.c.notGrouped +
                     "; the case is not grouped under either set\n");
        continue;
      }
      item.before = TableSetAnswer::Group(item.c, call);
      std::optional<TableSetAnswer> after = NewAnswer(against_, item.c.request, limit);
      // Without the child no further case can be compared, so the records gathered so far are
      // dropped rather than sent as if complete.
      if (!after) return EndpointReply::Error(502, kChildGone);
      item.after = std::move(*after);
      // Equal answers leave no record; such a case shows only in the count.
      if (item.before.SameAs(item.after)) continue;
      item.differs = true;
      item.changes = group::CompareResponses(item.before.text, item.after.text);
      summary.Add(item);
      std::string record = group::DifferenceRecord::Json(item);
      report += csv ? group::DifferenceRecord::Csv(item) : record;
      // Only after the report has taken the record, since its lines need the line feed and the
      // elements of the JSON array do not.
      record.pop_back();  // its line feed
      recordWriter.RawValue(record.data(), record.size(), rapidjson::kObjectType);
    }
    recordWriter.EndArray();
    std::string summaryJson = summary.Json();
    while (!summaryJson.empty() && summaryJson.back() == '\n') summaryJson.pop_back();

    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("Format");
    Text(writer, format);
    writer.Key("Name");
    Text(writer, shownName);
    writer.Key("OldTables");
    Text(writer, settings_.oldTables);
    writer.Key("NewTables");
    Text(writer, settings_.newTables);
    writer.Key("Records");
    // Already a finished JSON array from its own writer, so it goes in unescaped. The report below
    // is a string and gets escaped.
    writer.RawValue(records.GetString(), records.GetSize(), rapidjson::kArrayType);
    writer.Key("Summary");
    writer.RawValue(summaryJson.data(), summaryJson.size(), rapidjson::kObjectType);
    writer.Key("Warnings");
    messages.Write(writer);
    writer.Key("Report");
    Text(writer, report);
    writer.Key("ReportType");
    Text(writer, csv ? "text/csv" : "application/x-ndjson");
    writer.EndObject();
    return Bounded(buffer, settings_.maxResponse);
  } catch (const tools::ToolError& error) {
    // The file is empty when writing it was what failed; then there is no folder to take out of
    // the message.
    return EndpointReply::Error(400, file ? file->Shown(error.what()) : std::string(error.what()));
  }
}

}  // namespace krv::serve
