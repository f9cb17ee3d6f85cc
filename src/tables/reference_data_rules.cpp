// Loading of "RuleDefs.csv.enc" into ReferenceData::ruleDefinitions.

#include <iterator>

#include "record/field_types.h"
#include "tables/reference_data.h"
#include "tables/table_file_reader.h"

namespace krv {

void RuleCondition::SetDataItem(std::string item) {
  dataItem = std::move(item);
  dataItemType = GetFieldTypeOrNone(dataItem);
  dataItemSlot = FieldIndex(dataItem);
  oldItemName = dataItem + "Old";
}

ReferenceData::RuleLoad ReferenceData::LoadRuleDefinitionsFile(const std::string& path,
                                                               Diagnostics& diagnostics) {
  if (!FirstLoadOf(kRuleDefinitionsTable, kRuleDefinitionsFile, diagnostics)) return RuleLoad::kAgain;
  TableFileReader reader;
  if (!OpenTable(reader, path, kRuleDefinitionsFile, {}, diagnostics)) return RuleLoad::kCannotOpen;
  const bool notices = diagnostics.WantsNotices();

  // One working condition for the whole file: empty position cells and empty
  // or "Default" list names keep what the previous accepted row set.
  RuleCondition working;
  bool anyAccepted = false;
  // The rows of one rule follow each other, and items repeat from row to
  // row: the rule and the derived item fields are taken anew only when their
  // names change.
  Rule* rule = nullptr;
  std::string ruleName;
  // The conditions of the rule being read, moved into it in one piece when
  // its rows end, so that each rule's vector is allocated once, at its size.
  std::vector<RuleCondition> conditions;
  auto flush = [&] {
    if (rule == nullptr || conditions.empty()) return;
    rule->conditions.reserve(rule->conditions.size() + conditions.size());
    rule->conditions.insert(rule->conditions.end(), std::make_move_iterator(conditions.begin()),
                            std::make_move_iterator(conditions.end()));
    conditions.clear();
  };
  bool itemSet = false;
  // Only when every error is reported: the load goes on past a missing list
  // and still fails at its end, and names are not looked up in lists that
  // were never read.
  bool missingList = false;
  const bool listsRead = !reportEveryError_ || (read_ & kListsTable) != 0;
  constexpr int32_t kListColumn = 7;
  int32_t cells;
  while ((cells = reader.ReadRow()) == kRuleDefinitionsColumns) {
    ReportCells(reader, kRuleDefinitionsFile, notices, diagnostics);
    std::span<const std::string> row = reader.Cells();
    const int64_t line = reader.LineNumber();
    if (row[0].empty()) {
      Notice(diagnostics, NoticeKind::kRowDropped, kRuleDefinitionsFile, line, "empty rule name: row dropped");
      continue;
    }
    std::optional<ConditionKind> kind = ParseConditionKind(row[1]);
    if (!kind) {
      if (notices) Notice(diagnostics, NoticeKind::kRowDropped, kRuleDefinitionsFile, line,
             "condition type \"" + row[1] + "\" is not a known type: row dropped");
      continue;
    }
    working.kind = *kind;
    if (!itemSet || row[2] != working.dataItem) {
      working.SetDataItem(row[2]);
      itemSet = true;
    }

    int32_t first = working.firstPosition, last = working.lastPosition, threshold = 0;
    bool numbersOk = (row[3].empty() || ParseInteger(row[3], &first)) &&
                     (row[4].empty() || ParseInteger(row[4], &last)) &&
                     (row[5].empty() || ParseInteger(row[5], &threshold));
    if (numbersOk) {
      working.firstPosition = first;
      working.lastPosition = last;
      // The 16-bit wrap of RuleCondition::threshold (through the unsigned
      // type, so that the conversion is defined for every value).
      working.threshold = static_cast<int16_t>(static_cast<uint16_t>(threshold));
    } else {
      working.firstPosition = 1;
      working.lastPosition = 1;
      working.threshold = 0;
      if (notices) Notice(diagnostics, NoticeKind::kNotInteger, kRuleDefinitionsFile, line,
             "rule \"" + row[0] + "\": a position or threshold is not an integer; positions 1 and 1, threshold 0 are used");
    }
    if (notices && numbersOk && (row[3].empty() || row[4].empty()) &&
        working.kind != ConditionKind::kTrue) {
      Notice(diagnostics, NoticeKind::kCarriedOver, kRuleDefinitionsFile, line,
             "rule \"" + row[0] + "\": empty position cells carry over " +
                 std::to_string(working.firstPosition) + " to " + std::to_string(working.lastPosition) +
                 (anyAccepted ? " from an earlier row" : " (no earlier row: the starting values)"));
    }

    const std::string& listName = row[6];
    // Set for this row's condition only when its list is undefined and the
    // load goes on (SetReportEveryError): later rows carry over the list of
    // the last row that named one.
    bool withoutList = false;
    if (!listName.empty() && listName != "Default") {
      const CodeValueMap* list = FindList(listName);
      if (list == nullptr && !listsRead) {
        // Every name would be undefined: the lists are not there to look in.
        withoutList = true;
      } else if (list == nullptr) {
        diagnostics.ReportCell(Severity::kError, kRuleDefinitionsFile, line, kListColumn,
                               "Rule missing from list table: rule \"" + row[0] + "\" names list \"" + listName +
                                   "\", which is not defined");
        if (!reportEveryError_) {
          flush();
          return RuleLoad::kMissingList;
        }
        missingList = true;
        withoutList = true;
      } else {
        working.list = list;
      }
    } else if (notices && working.kind != ConditionKind::kTrue) {
      Notice(diagnostics, working.list == nullptr ? NoticeKind::kCarriedNoList : NoticeKind::kCarriedOver,
             kRuleDefinitionsFile, line,
             "rule \"" + row[0] + "\": " + (listName.empty() ? "empty" : "\"Default\"") +
                 " list name carries over " + (working.list == nullptr ? "no list (nothing is ever found)" : "the list of an earlier row"));
    }

    anyAccepted = true;
    working.line = static_cast<int32_t>(line);
    if (rule == nullptr || row[0] != ruleName) {
      flush();
      auto [entry, added] = ruleDefinitions_.try_emplace(row[0]);
      rule = &entry->second;
      if (added) rule->name = &entry->first;
      ruleName = row[0];
    }
    conditions.push_back(working);
    if (withoutList) conditions.back().list = nullptr;
  }
  flush();
  if (!ReadToTheEnd(reader, path, kRuleDefinitionsFile, diagnostics)) return RuleLoad::kCannotOpen;
  MarkRead(kRuleDefinitionsTable);
  ReportEnd(reader, kRuleDefinitionsFile, cells, kRuleDefinitionsColumns, diagnostics);
  return missingList ? RuleLoad::kMissingList : RuleLoad::kOk;
}

}  // namespace krv
