#ifndef KRV_TOOLS_HOST_CSV_LAYOUT_H_
#define KRV_TOOLS_HOST_CSV_LAYOUT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <set>
#include <vector>

#include "csv_reader.h"

namespace krv::host {

// The input items of the plug-in's schema: single-valued ones and lists
// (the "stringarray" fields, filled from numbered columns).
struct KnownFields {
  std::set<std::string> items;
  std::set<std::string> lists;
  // The modes by name, each with the most episodes it groups in a spell
  // ("MaxEpisodes"; 0 when the schema does not say).
  std::map<std::string, uint64_t, std::less<>> modes;
  bool empty() const { return items.empty() && lists.empty(); }
};

// What the columns of a flat CSV extract mean, read from its header row, and
// how a spell's rows become one grouping request.
//
//  - "SpellId": rows in a row with the same non-empty value form one spell;
//    the value is the spell's "Id" and every episode's "SpellId".
//  - "Id": the episode's "Id".
//  - "Group": the mode of the spell (its first row's cell); an empty cell, or
//    no such column, takes the mode from the command line.
//  - NAME_N, N a number ("Diagnosis_1", "Procedure_12"): entry N of the list
//    NAME. The entries follow the numbers; empty cells at the end of a list
//    are dropped, empty cells before a filled one stay as "" entries (they
//    keep the positions that errors report), and a list of empty cells only
//    is left out.
//  - Any other name: a single-valued episode item; an empty cell leaves the
//    item out. Columns with an empty name are ignored.
class CsvLayout {
 public:
  // Throws tools::ToolError "<source>:<line>: ..." for a header that cannot be
  // mapped: a column named twice, or two columns for one list entry
  // ("Diagnosis_1" and "Diagnosis_01").
  CsvLayout(const std::vector<std::string>& header, const std::string& source, uint64_t line);

  size_t columns() const { return columns_; }
  // The input's name, as given to the constructor.
  const std::string& source() const { return source_; }
  bool hasSpellId() const { return spellId_.has_value(); }
  bool hasGroup() const { return group_.has_value(); }
  // Remarks about columns that will not do what their name suggests, each
  // "FILE:LINE: warning: ..." as grouping shows it.
  const std::vector<std::string>& warnings() const { return warnings_; }

  // A column whose name is none of `known` (nor SpellId, Id, Group), with
  // the known name it most likely meant ("age" -> "Age", "Diagnosis1" ->
  // "Diagnosis_1"), or an empty suggestion when none is close.
  struct UnknownColumn {
    std::string name;
    std::string suggestion;
  };
  std::vector<UnknownColumn> UnknownColumns(const KnownFields& known) const;

  // The header name of the column that holds entry `index` (zero-based, as
  // the plug-in's errors count) of the list `list`, or empty when no column
  // does.
  std::string_view ListColumn(std::string_view list, size_t index) const;

  // Whether a single-valued column is named `name` (a "Diagnosis" column,
  // which the plug-in takes as no list at all).
  bool HasItemColumn(std::string_view name) const {
    return std::any_of(items_.begin(), items_.end(), [name](const Item& item) { return item.name == name; });
  }

  // The delimiter a header row of one cell seems to be separated by (';',
  // tab, ',' or '|' inside its only cell), or 0 when it looks like one
  // column indeed.
  static char LikelyDelimiter(const std::vector<std::string>& header, char delimiter);

  // The row's cells of the special columns; empty when the column is absent.
  std::string_view SpellId(const CsvRow& row) const { return Cell(row, spellId_); }
  std::string_view Id(const CsvRow& row) const { return Cell(row, id_); }
  std::string_view Group(const CsvRow& row) const { return Cell(row, group_); }

  // The JSON request for the spell of `rows` (at least one) in mode `group`.
  // The NAC mode also asks for the items that fill the spell-level and
  // "ServiceLine" columns of the CSV output, which it does not write by
  // itself.
  std::string Request(std::span<const CsvRow> rows, std::string_view group) const;

 private:
  struct Item {
    std::string name;
    size_t column;
  };
  struct List {
    std::string name;
    std::vector<size_t> columns;  // in entry-number order
  };

  static std::string_view Cell(const CsvRow& row, std::optional<size_t> column) {
    if (!column || *column >= row.cells.size()) return {};
    return row.cells[*column];
  }

  std::string source_;
  std::vector<std::string> header_;
  size_t columns_ = 0;
  std::optional<size_t> spellId_;
  std::optional<size_t> id_;
  std::optional<size_t> group_;
  std::vector<Item> items_;
  std::vector<List> lists_;
  std::vector<std::string> warnings_;
};

}  // namespace krv::host

#endif  // KRV_TOOLS_HOST_CSV_LAYOUT_H_
