/*
 * Formats one compared case as a JSON line or as CSV rows, one for each change. Json decides for
 * the request, answers and explanations whether they can be embedded as JSON or have to be quoted
 * as strings, while Csv quotes cells only where their characters demand it.
 */
#include "difference_record.h"

#include "common/json.h"
#include "compared_case.h"

namespace krv::group {

namespace {

// The iterative parser keeps deeply nested text from using up the thread's stack.
bool IsJson(const std::string& text) {
  rapidjson::Document d;
  d.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  return !d.HasParseError();
}

// Quotes inside a quoted cell are doubled: a"b becomes "a""b".
std::string CsvCell(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string DifferenceRecord::Json(const ComparedCase& d) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  auto str = [&](std::string_view s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); };
  auto raw = [&](const std::string& s) {
    // RawValue copies its text unchecked, so text that is not JSON would break the whole line.
    if (IsJson(s)) {
      w.RawValue(s.data(), s.size(), rapidjson::kObjectType);
    } else {
      str(s);
    }
  };
  // The rows of a side whose explanation was left out are null.
  auto rows = [&](const std::string& s) {
    // Unlike `raw`, this tests nothing: the caller must supply a JSON array or null.
    w.RawValue(s.data(), s.size(), s == "null" ? rapidjson::kNullType : rapidjson::kArrayType);
  };
  w.StartObject();
  w.Key("Case");
  str(d.c.label);
  w.Key("Changes");
  w.StartArray();
  for (const ResultChange& change : d.changes) {
    w.StartObject();
    w.Key("Episode");
    if (change.episode) {
      w.Uint64(*change.episode);
    } else {
      w.Null();
    }
    w.Key("Item");
    str(change.item);
    w.Key("Old");
    str(change.before);
    w.Key("New");
    str(change.after);
    w.EndObject();
  }
  w.EndArray();
  w.Key("Request");
  raw(d.c.request);
  w.Key("Old");
  raw(d.before.text);
  w.Key("New");
  raw(d.after.text);
  if (!d.beforeExplanation.empty()) {
    w.Key("OldExplanation");
    raw(d.beforeExplanation);
    w.Key("NewExplanation");
    raw(d.afterExplanation);
  }
  if (!d.afterRows.empty()) {
    w.Key("Coverage");
    w.StartObject();
    w.Key("Old");
    rows(d.beforeRows);
    w.Key("New");
    rows(d.afterRows);
    w.EndObject();
  }
  w.EndObject();
  return std::string(out.GetString(), out.GetSize()) + "\n";
}

std::string DifferenceRecord::Csv(const ComparedCase& d) {
  std::string out;
  for (const ResultChange& change : d.changes) {
    // Episodes count from 1 here, while Json writes the stored number: a stored 0 is 1 in CSV. A
    // change without an episode leaves the cell empty.
    out += CsvCell(d.c.label) + "," + CsvCell(d.c.spellId) + "," +
           (change.episode ? std::to_string(*change.episode + 1) : std::string()) + "," + CsvCell(change.item) +
           "," + CsvCell(change.before) + "," + CsvCell(change.after) + "\n";
  }
  return out;
}

}  // namespace krv::group
