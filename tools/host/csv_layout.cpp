/*
 * Gives each column of a CSV header a role once, then uses those roles to turn the rows of a spell
 * into a JSON request. The constructor sorts columns into the special ones, single items and
 * numbered lists, and stores column positions; Request and the row accessors then look cells up by
 * position through Cell. UnknownColumns goes over the same header names later, against the
 * schema's names, and LikelyDelimiter works on a bare header before any layout exists.
 */
#include "csv_layout.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "common/json.h"
#include "common/nearest_name.h"
#include "common/tool_error.h"

namespace krv::host {

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// The plug-in's item lists, which a single column cannot fill.
constexpr std::string_view kListItems[] = {"Diagnosis", "Procedure", "ServiceLine"};

// Splits "NAME_N" into NAME and the digits of N without leading zeros (so
// that "7", "07" and "007" are one number). False for any other name.
bool SplitNumbered(std::string_view column, std::string_view* name, std::string* number) {
  // The last underscore counts, so a name may hold others: "A_B_2" splits into "A_B" and "2".
  const size_t underscore = column.rfind('_');
  if (underscore == std::string_view::npos || underscore == 0 || underscore + 1 == column.size()) {
    return false;
  }
  std::string_view digits = column.substr(underscore + 1);
  // Both outputs are written after the last test, so a false result leaves them untouched.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  *name = column.substr(0, underscore);
  // "012" becomes "12"; for "000" no other digit is found and the number is "0", never an empty
  // string.
  const size_t first = digits.find_first_not_of('0');
  *number = first == std::string_view::npos ? "0" : std::string(digits.substr(first));
  return true;
}

// Orders numbers written as digit strings without leading zeros, of any size.
bool NumberLess(const std::string& a, const std::string& b) {
  // Without leading zeros the longer number is the larger one, so "9" comes before "10", which
  // plain text order would reverse. Comparing text also means no column number can overflow.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

void WriteText(JsonWriter& writer, std::string_view text) {
  // The length is passed along because a view need not end in a null byte, and a null byte inside
  // a cell must not cut it short.
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void WriteMember(JsonWriter& writer, std::string_view name, std::string_view value) {
  WriteText(writer, name);
  WriteText(writer, value);
}

}  // namespace

CsvLayout::CsvLayout(const std::vector<std::string>& header, const std::string& source, uint64_t line)
    : source_(source), header_(header), columns_(header.size()) {
  const std::string where = source + ":" + std::to_string(line) + ": ";
  std::set<std::string_view> seen;
  // List name -> (entry number -> column), the numbers in NumberLess order.
  std::map<std::string, std::map<std::string, size_t, decltype(&NumberLess)>> lists;
  std::vector<std::string> listOrder;

  for (size_t column = 0; column < header.size(); ++column) {
    const std::string& name = header[column];
    // The index still advances past an unnamed column, so the stored positions keep matching the
    // cells of the data rows.
    if (name.empty()) continue;
    if (!seen.insert(name).second) throw tools::ToolError(where + "the column \"" + name + "\" appears twice");
    std::string_view listName;
    std::string number;
    if (name == "SpellId") {
      spellId_ = column;
    } else if (name == "Id") {
      id_ = column;
    } else if (name == "Group") {
      group_ = column;
    } else if (SplitNumbered(name, &listName, &number)) {
      // The inner map takes its comparator here; a default-constructed one would hold a null
      // function pointer and crash at the first comparison.
      auto [list, added] = lists.try_emplace(std::string(listName), &NumberLess);
      if (added) listOrder.emplace_back(listName);
      if (!list->second.emplace(number, column).second) {
        throw tools::ToolError(where + "the column \"" + name + "\" is a second column for entry " + number +
                        " of \"" + std::string(listName) + "\"");
      }
    } else {
      items_.push_back({name, column});
      if (std::find(std::begin(kListItems), std::end(kListItems), name) != std::end(kListItems)) {
        warnings_.push_back(where + "warning: the column \"" + name + "\" holds a single value; the list \"" + name +
                            "\" is read from numbered columns such as \"" + name + "_1\"");
      }
    }
  }
  // Lists keep the order of their first column in the header, and entries the order of their
  // numbers. For the header "X_3,X_1" the columns become {1, 0}. Gaps close up: X_3 is then entry
  // 1 of the list, which is why ListColumn must map an entry back to its header name.
  for (const std::string& name : listOrder) {
    List list{name, {}};
    for (const auto& [number, column] : lists.at(name)) list.columns.push_back(column);
    lists_.push_back(std::move(list));
  }
}

std::vector<CsvLayout::UnknownColumn> CsvLayout::UnknownColumns(const KnownFields& known) const {
  std::vector<std::string> singles{"SpellId", "Id", "Group"};
  const std::vector<std::string> lists(known.lists.begin(), known.lists.end());
  singles.insert(singles.end(), known.items.begin(), known.items.end());
  std::vector<UnknownColumn> unknown;
  for (const std::string& name : header_) {
    if (name.empty() || std::find(singles.begin(), singles.end(), name) != singles.end()) continue;
    std::string_view listName;
    std::string number;
    if (SplitNumbered(name, &listName, &number)) {
      if (known.lists.contains(std::string(listName))) continue;
      const std::string list = tools::NearestName(listName, lists);
      // The suffix is kept as written: when "Diagnosis" is the nearest list for "Diagnosys_07",
      // the suggestion is "Diagnosis_07".
      unknown.push_back({name, list.empty() ? "" : list + name.substr(listName.size())});
      continue;
    }
    if (known.lists.contains(name)) continue;  // warned about as a single-valued list already
    // "Diagnosis1": a list entry without its underscore.
    const size_t digits = name.find_last_not_of("0123456789");
    // In "Diagnosis1" the last non-digit is at 8 and the size is 10, so the stem is the first 9
    // characters and the suggestion "Diagnosis_1". A name of digits only gives npos and is
    // skipped.
    if (digits != std::string::npos && digits + 1 < name.size()) {
      const std::string list = tools::NearestName(std::string_view(name).substr(0, digits + 1),
                                       lists);
      if (!list.empty()) {
        unknown.push_back({name, list + "_" + name.substr(digits + 1)});
        continue;
      }
    }
    // Names with trailing digits but no list close to them end up here too, since a single item
    // may itself end in a digit.
    unknown.push_back({name, tools::NearestName(name, singles)});
  }
  return unknown;
}

std::string_view CsvLayout::ListColumn(std::string_view list, size_t index) const {
  for (const List& entry : lists_) {
    if (entry.name == list) return index < entry.columns.size() ? std::string_view(header_[entry.columns[index]]) : "";
  }
  return {};
}

char CsvLayout::LikelyDelimiter(const std::vector<std::string>& header, char delimiter) {
  if (header.size() != 1) return 0;
  for (char candidate : {';', '\t', ',', '|'}) {
    // When the cell holds several candidates, the order of the loop decides: "A;B,C" read with '|'
    // gives ';'.
    if (candidate != delimiter && header.front().find(candidate) != std::string::npos) return candidate;
  }
  return 0;
}

std::string CsvLayout::Request(std::span<const CsvRow> rows, std::string_view group) const {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  WriteMember(writer, "Group", group);
  writer.Key("Spell");
  writer.StartObject();
  // front() needs at least one row. The spell's Id comes from the first row, while each episode
  // below writes the SpellId of its own row.
  const std::string_view spellId = SpellId(rows.front());
  if (!spellId.empty()) WriteMember(writer, "Id", spellId);
  writer.Key("Episodes");
  writer.StartArray();
  for (const CsvRow& row : rows) {
    writer.StartObject();
    if (std::string_view id = Id(row); !id.empty()) WriteMember(writer, "Id", id);
    if (std::string_view spell = SpellId(row); !spell.empty()) WriteMember(writer, "SpellId", spell);
    for (const Item& item : items_) {
      std::string_view value = Cell(row, item.column);
      // Cell gives an empty view for a row that is too short, so a missing cell leaves the item
      // out just as an empty one does.
      if (!value.empty()) WriteMember(writer, item.name, value);
    }
    for (const List& list : lists_) {
      // The entries up to the last filled one.
      size_t used = list.columns.size();
      while (used > 0 && Cell(row, list.columns[used - 1]).empty()) --used;
      if (used == 0) continue;
      WriteText(writer, list.name);
      writer.StartArray();
      for (size_t i = 0; i < used; ++i) WriteText(writer, Cell(row, list.columns[i]));
      writer.EndArray();
    }
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  if (group == "NAC") {
    writer.Key("ExtraSpellItems");
    writer.StartArray();
    WriteText(writer, "DominantServiceLine");
    WriteText(writer, "DominantNpoc");
    writer.EndArray();
    writer.Key("ExtraEpisodeItems");
    writer.StartArray();
    WriteText(writer, "ServiceLine");
    writer.EndArray();
  }
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace krv::host
