/*
 * Renders a table model's rows as CSV text and counts them for the report. Each rendering method
 * walks one vector of the model in stored order and hands the cells to a shared row writer, so the
 * order of rows in the model is their order in the text. The methods are const and build their
 * result afresh on every call.
 */
#include "table_model.h"

#include <set>

namespace krv::synth {

namespace {

// A cell with a comma, a quote or a line feed is quoted; the table reader
// drops every quote character, so a cell never needs to contain one.
void AppendCell(std::string& out, const std::string& cell) {
  // A label such as "Urology, major" holds a comma and would read as two columns if it were not
  // quoted.
  if (cell.find_first_of(",\n") == std::string::npos) {
    out.append(cell);
  } else {
    out.push_back('"');
    out.append(cell);
    out.push_back('"');
  }
}

// The fold over the comma operator runs from left to right, so columns come out in argument order.
// An empty cell still gets its separator: "AGE" and "" give "AGE,".
template <typename... Cells>
void AppendRow(std::string& out, const Cells&... cells) {
  bool first = true;
  auto one = [&](const std::string& cell) {
    if (!first) out.push_back(',');
    first = false;
    AppendCell(out, cell);
  };
  (one(cells), ...);
  out.push_back('\n');
}

std::string PairsCsv(const std::vector<TableModel::CodePair>& pairs) {
  std::string out;
  for (const TableModel::CodePair& pair : pairs) AppendRow(out, pair.from, pair.to);
  return out;
}

}  // namespace

// Writes one row per code under the list's name, so a list without codes leaves no trace in the
// text.
std::string TableModel::ValidationListsCsv() const {
  std::string out;
  for (const ValidationList& list : validationLists) {
    for (const std::string& code : list.codes) AppendRow(out, list.name, code);
  }
  return out;
}

std::string TableModel::ListsCsv() const {
  std::string out;
  for (const NamedList& list : lists) {
    for (const ListRow& row : list.rows) AppendRow(out, list.name, row.code, row.value);
  }
  return out;
}

std::string TableModel::RuleDefsCsv() const {
  std::string out;
  // A heading, as table authors write one; the loader drops it because its
  // type cell is no condition type.
  out.append("RuleName,ConditionType,DataItem,FirstPos,LastPos,Threshold,ListName\n");
  for (const RuleRow& row : ruleRows) {
    AppendRow(out, row.rule, row.type, row.item, row.first, row.last, row.threshold, row.list);
  }
  return out;
}

std::string TableModel::TriggerCsv() const {
  std::string out;
  out.append("Mode,Variant,GroupKey,EntryRule,ServiceLine,Unused,TriggerRule,Label\n");
  for (const TriggerRow& row : triggerRows) {
    AppendRow(out, row.mode, row.variant, row.key, row.entryRule, row.serviceLine, row.unused,
              row.triggerRule, row.label);
  }
  return out;
}

std::string TableModel::NpocCsv() const { return PairsCsv(npoc); }

std::string TableModel::OutputCodeCsv() const { return PairsCsv(outputCodes); }

size_t TableModel::ValidationCodeCount(const std::string& list) const {
  for (const ValidationList& entry : validationLists) {
    if (entry.name == list) return entry.codes.size();
  }
  return 0;
}

size_t TableModel::ListRowCount() const {
  size_t rows = 0;
  for (const NamedList& list : lists) rows += list.rows.size();
  return rows;
}

// A rule with three conditions has three rows under one name; the set makes it count once.
size_t TableModel::RuleCount() const {
  std::set<std::string> names;
  for (const RuleRow& row : ruleRows) names.insert(row.rule);
  return names.size();
}

// Counts by mode alone: rows of every variant are included, and so are rows without a service
// line.
size_t TableModel::TriggerRowCount(const std::string& mode) const {
  size_t rows = 0;
  for (const TriggerRow& row : triggerRows) rows += row.mode == mode ? 1 : 0;
  return rows;
}

size_t TableModel::TriggerKeyCount(const std::string& mode) const {
  std::set<std::string> keys;
  for (const TriggerRow& row : triggerRows) {
    if (row.mode == mode) keys.insert(row.key);
  }
  return keys.size();
}

size_t TableModel::ServiceLineCount() const {
  std::set<std::string> lines;
  for (const TriggerRow& row : triggerRows) {
    if (!row.serviceLine.empty()) lines.insert(row.serviceLine);
  }
  return lines.size();
}

}  // namespace krv::synth
