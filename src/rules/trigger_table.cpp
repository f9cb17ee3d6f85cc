// Loading of "TriggerAndRulesToHrg.csv.enc" into ReferenceData::triggerTable.

#include "refdata/reference_data.h"
#include "refdata/table_file_reader.h"

namespace krv {

namespace {

constexpr size_t kTriggerColumns = 8;

// "Core..." or "URad..." rows of the variant "Combination" are filed as "OPCS".
std::string_view TriggerVariant(std::string_view mode, std::string_view variant) {
  if ((mode.starts_with("Core") || mode.starts_with("URad")) && variant == "Combination") {
    return "OPCS";
  }
  return variant;
}

}  // namespace

// Clearing the table ends the life of any group pointers taken from it. When an undefined rule
// stops the load, the rows filed before it stay in the table.
bool ReferenceData::LoadTriggerTable(const std::string& path) {
  triggerTable_.clear();
  TableFileReader reader;
  TableFileOptions options;
  options.hasHeader = true;
  if (!OpenTable(reader, path, kTriggerTableFile, options)) return false;

  // Columns are reported counting from 1, so row[3] is column 4. The constant false lets callers
  // return the call itself.
  auto undefinedRule = [&](int column, const std::string& name) {
    if (diagnostics_ != nullptr) {
      diagnostics_->Report(Severity::kError, kTriggerTableFile, reader.LineNumber(),
                           "column " + std::to_string(column) + " names rule \"" + name +
                               "\", which is not defined");
    }
    return false;
  };

  int32_t cells;
  while ((cells = reader.ReadRow()) >= static_cast<int32_t>(kTriggerColumns)) {
    ReportCells(reader, kTriggerTableFile);
    std::span<const std::string> row = reader.Cells();
    // Tested before the rules are looked up, so a row without a service line cannot fail the load
    // through an undefined rule name.
    if (row[4].empty()) {
      Notice(kTriggerTableFile, reader.LineNumber(), "empty service line: row skipped");
      continue;
    }
    const Rule* entryRule = FindRule(row[3]);
    if (entryRule == nullptr) return undefinedRule(4, row[3]);
    const Rule* triggerRule = FindRule(row[6]);
    if (triggerRule == nullptr) return undefinedRule(7, row[6]);

    TriggerVariantMap& variants = triggerTable_[row[0]];
    TriggerGroupMap& keys = variants[std::string(TriggerVariant(row[0], row[1]))];
    std::vector<TriggerGroup>& groups = keys[row[2]];
    TriggerEntry entry{row[4], row[7], entryRule};
    // Only the key's last group is compared, which keeps file order, and order decides the match.
    // Trigger rules A, A, B, A under one key give three groups, the first with two entries.
    if (!groups.empty() && groups.back().triggerRule == triggerRule) {
      groups.back().entries.push_back(std::move(entry));
    } else {
      groups.push_back(TriggerGroup{triggerRule, {}});
      groups.back().entries.push_back(std::move(entry));
    }
  }
  ReportEnd(reader, kTriggerTableFile, cells, kTriggerColumns);
  return true;
}

}  // namespace krv
