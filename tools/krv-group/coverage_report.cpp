/*
 * Renders finished coverage counts as one text, JSON or CSV string and leaves printing to the
 * caller. All three forms walk the same data in the same order: trigger rows, then rules, then
 * lists. The text form sends table texts through Printable and aligns them with TextTable, JSON
 * relies on the RapidJSON writer for escaping, and CSV uses CsvCell. The status strings compared
 * in Listing and Json must equal what Row::Status() returns, or rows silently drop out of the
 * closing lists.
 */
#include "coverage_report.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "coverage_counts.h"

namespace krv::group {

namespace {

using Row = CoverageCounts::Row;

// The backslash is escaped too, so a real line feed shows as \x0A while a table text that
// literally spells \x0A shows as \x5Cx0A, and the two stay apart. Bytes from 0x80 up pass through,
// which keeps UTF-8 text readable.
std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// Columns padded to their widest cell, left-aligned but for numbers.
class TextTable {
 public:
  explicit TextTable(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  // Finds the widths in a first pass and writes the lines in a second. The header is simply the
  // first row, and both `widths` and `numeric` are indexed by cell, so no row may hold more cells
  // than the header and `numeric` needs an entry for each column.
  std::string Text(const std::vector<bool>& numeric) const {
    std::vector<size_t> widths(rows_.front().size(), 0);
    for (const auto& row : rows_) {
      for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    std::string out;
    for (const auto& row : rows_) {
      std::string line = " ";
      for (size_t i = 0; i < row.size(); ++i) {
        const std::string pad(widths[i] - row[i].size(), ' ');
        line += ' ';
        // In a column 4 wide, the number 12 gets two spaces before it and the text ab two spaces
        // after it; a left-aligned last cell gets no padding.
        line += numeric[i] ? pad + row[i] : row[i] + (i + 1 == row.size() ? std::string() : pad);
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + '\n';
    }
    return out;
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

std::string RowName(int64_t line, const Row& row) {
  return "line " + std::to_string(line) + " (" + Printable(row.mode) + " key " + Printable(row.key) + ", " +
         Printable(row.entryRule) + " -> " + Printable(row.serviceLine) + ")";
}

std::string Totals(const CoverageCounts& counts) {
  std::string modes;
  for (const std::string& mode : counts.modes()) modes += (modes.empty() ? "" : ", ") + Printable(mode);
  return std::to_string(counts.cases()) + " cases (" + std::to_string(counts.notGrouped()) + " not grouped, " +
         std::to_string(counts.notExplained()) + " not explained), " + std::to_string(counts.episodes()) +
         " episodes, " + std::to_string(counts.groupedEpisodes()) + " grouped" +
         (modes.empty() ? std::string() : " (" + modes + ")") + "\n";
}

// Picks the rows whose Status() equals `status` exactly and gives each an indented line under the
// title. Without a match the title still appears, as in "Never held: none".
std::string Listing(const CoverageCounts& counts, std::string_view status, std::string_view title) {
  std::string out = std::string(title) + ":";
  bool any = false;
  for (const auto& [line, row] : counts.rows()) {
    if (row.Status() != status) continue;
    out += "\n  " + RowName(line, row);
    if (status == "shadowed") {
      out += ": shadowed in " + std::to_string(row.shadowed) + (row.shadowed == 1 ? " episode" : " episodes");
    }
    any = true;
  }
  return out + (any ? "\n" : " none\n");
}

// Passes the length along, because a string_view need not end in a zero byte and its text may
// contain one.
void WriteText(rapidjson::Writer<rapidjson::StringBuffer>& w, std::string_view text) {
  w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void Key(rapidjson::Writer<rapidjson::StringBuffer>& w, std::string_view name) {
  w.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
}

// Inside a quoted cell each quote is doubled: a"b becomes "a""b".
std::string CsvCell(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

}  // namespace

std::string CoverageReport::Text(const CoverageCounts& counts) {
  std::string out = Totals(counts);
  out += "\nTrigger rows (episodes):\n";
  // Header, cells and alignment flags are matched by position alone, 13 of each here, so a new
  // column has to be added to all three.
  TextTable rows({"LINE", "MODE", "KEY", "ENTRY RULE", "TRIGGER RULE", "SERVICE LINE", "REACHED", "TRIGGER",
                  "ENTRY", "TRIED", "ASSIGNED", "SHADOWED", "STATUS"});
  for (const auto& [line, row] : counts.rows()) {
    rows.Add({std::to_string(line), Printable(row.mode), Printable(row.key), Printable(row.entryRule),
              Printable(row.triggerRule), Printable(row.serviceLine), std::to_string(row.reached),
              std::to_string(row.triggerHeld), std::to_string(row.entryHeld), std::to_string(row.tried),
              std::to_string(row.assigned), std::to_string(row.shadowed), std::string(row.Status())});
  }
  out += rows.Text({true, false, false, false, false, false, true, true, true, true, true, true, false});
  out += "\nRules (episodes):\n";
  TextTable rules({"RULE", "LINE", "EVALUATED", "HELD"});
  for (const auto& [name, rule] : counts.Rules()) {
    rules.Add({Printable(name), rule.line != 0 ? std::to_string(rule.line) : "-", std::to_string(rule.evaluated),
               std::to_string(rule.held)});
  }
  out += rules.Text({false, true, true, true});
  out += "\nLists (condition evaluations):\n";
  TextTable lists({"LIST", "EVALUATED", "HELD"});
  for (const auto& [name, list] : counts.Lists()) {
    lists.Add({Printable(name), std::to_string(list.evaluated), std::to_string(list.held)});
  }
  out += lists.Text({false, true, true});
  // Left out when 0, whereas JSON writes the number regardless.
  if (const uint64_t hidden = counts.ConditionsNotShown(); hidden != 0) {
    out += "  (" + std::to_string(hidden) + " evaluations of conditions that no explanation showed)\n";
  }
  out += "\n" + Listing(counts, "never reached", "Never reached");
  out += Listing(counts, "never held", "Never held");
  out += Listing(counts, "shadowed", "Always shadowed");
  return out;
}

// Streams the document member by member, so each StartObject and StartArray must be closed by its
// End call in the right order. Texts from the tables only become string values; the member names
// are fixed here.
std::string CoverageReport::Json(const CoverageCounts& counts) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  Key(w, "Cases");
  w.Uint64(counts.cases());
  Key(w, "NotGrouped");
  w.Uint64(counts.notGrouped());
  Key(w, "NotExplained");
  w.Uint64(counts.notExplained());
  Key(w, "Episodes");
  w.Uint64(counts.episodes());
  Key(w, "GroupedEpisodes");
  w.Uint64(counts.groupedEpisodes());
  Key(w, "Modes");
  w.StartArray();
  for (const std::string& mode : counts.modes()) WriteText(w, mode);
  w.EndArray();
  Key(w, "Rows");
  w.StartArray();
  for (const auto& [line, row] : counts.rows()) {
    w.StartObject();
    Key(w, "Line");
    w.Int64(line);
    Key(w, "Mode");
    WriteText(w, row.mode);
    Key(w, "Key");
    WriteText(w, row.key);
    Key(w, "Group");
    w.Uint64(row.group);
    Key(w, "EntryRule");
    WriteText(w, row.entryRule);
    Key(w, "TriggerRule");
    WriteText(w, row.triggerRule);
    Key(w, "ServiceLine");
    WriteText(w, row.serviceLine);
    Key(w, "Label");
    WriteText(w, row.label);
    const std::pair<std::string_view, uint64_t> numbers[] = {
        {"Reached", row.reached}, {"TriggerHeld", row.triggerHeld}, {"EntryHeld", row.entryHeld},
        {"Tried", row.tried},     {"Assigned", row.assigned},       {"Shadowed", row.shadowed}};
    for (const auto& [name, value] : numbers) {
      Key(w, name);
      w.Uint64(value);
    }
    Key(w, "Status");
    WriteText(w, row.Status());
    w.EndObject();
  }
  w.EndArray();
  Key(w, "Rules");
  w.StartArray();
  for (const auto& [name, rule] : counts.Rules()) {
    w.StartObject();
    Key(w, "Rule");
    WriteText(w, name);
    Key(w, "Line");
    if (rule.line != 0) {
      w.Int64(rule.line);
    } else {
      w.Null();
    }
    Key(w, "Evaluated");
    w.Uint64(rule.evaluated);
    Key(w, "Held");
    w.Uint64(rule.held);
    w.EndObject();
  }
  w.EndArray();
  Key(w, "Lists");
  w.StartArray();
  for (const auto& [name, list] : counts.Lists()) {
    w.StartObject();
    Key(w, "List");
    WriteText(w, name);
    Key(w, "Evaluated");
    w.Uint64(list.evaluated);
    Key(w, "Held");
    w.Uint64(list.held);
    w.EndObject();
  }
  w.EndArray();
  Key(w, "ConditionsNotShown");
  w.Uint64(counts.ConditionsNotShown());
  // The statuses of the text listings again, reduced to line numbers. Each takes a pass over all
  // rows; a row whose status is none of these appears in no array.
  const std::pair<std::string_view, std::string_view> listings[] = {
      {"NeverReached", "never reached"}, {"NeverHeld", "never held"}, {"Shadowed", "shadowed"}};
  for (const auto& [name, status] : listings) {
    Key(w, name);
    w.StartArray();
    for (const auto& [line, row] : counts.rows()) {
      if (row.Status() == status) w.Int64(line);
    }
    w.EndArray();
  }
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// Puts three kinds of record under one header of 19 columns and leaves the cells that do not apply
// empty. The literal runs of commas have to be recounted whenever a column is added, moved or
// removed.
std::string CoverageReport::Csv(const CoverageCounts& counts) {
  std::string out =
      "Kind,Line,Mode,Key,Group,EntryRule,TriggerRule,ServiceLine,Label,Name,Reached,TriggerHeld,EntryHeld,Tried,"
      "Assigned,Shadowed,Evaluated,Held,Status\n";
  for (const auto& [line, row] : counts.rows()) {
    // Name stays empty after Label, as do Evaluated and Held before Status, since rules and lists
    // fill those. Status bypasses CsvCell, so a status text must not hold a comma, a quote or a
    // line end.
    out += "row," + std::to_string(line) + "," + CsvCell(row.mode) + "," + CsvCell(row.key) + "," +
           std::to_string(row.group) + "," + CsvCell(row.entryRule) + "," + CsvCell(row.triggerRule) + "," +
           CsvCell(row.serviceLine) + "," + CsvCell(row.label) + ",," + std::to_string(row.reached) + "," +
           std::to_string(row.triggerHeld) + "," + std::to_string(row.entryHeld) + "," + std::to_string(row.tried) +
           "," + std::to_string(row.assigned) + "," + std::to_string(row.shadowed) + ",,," +
           std::string(row.Status()) + "\n";
  }
  for (const auto& [name, rule] : counts.Rules()) {
    // Eight commas lead from Line, column 2, to Name, column 10, and seven more to Evaluated,
    // column 17; the last comma leaves Status empty.
    out += "rule," + (rule.line != 0 ? std::to_string(rule.line) : std::string()) + ",,,,,,,," + CsvCell(name) +
           ",,,,,,," + std::to_string(rule.evaluated) + "," + std::to_string(rule.held) + ",\n";
  }
  for (const auto& [name, list] : counts.Lists()) {
    // With no line to give, nine commas lead from Kind straight to Name; the rest matches a rule's
    // record.
    out += "list,,,,,,,,," + CsvCell(name) + ",,,,,,," + std::to_string(list.evaluated) + "," +
           std::to_string(list.held) + ",\n";
  }
  return out;
}

}  // namespace krv::group
