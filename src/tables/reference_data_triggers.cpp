// Loading of "TriggerAndRulesToHrg.csv.enc" into ReferenceData::triggerTable.

#include "tables/reference_data.h"
#include "tables/table_file_reader.h"

namespace krv {

namespace {

// "Core..." or "URad..." rows of the variant "Combination" are filed as "OPCS".
std::string_view TriggerVariant(std::string_view mode, std::string_view variant) {
  // The prefix test is case-sensitive, and a variant other than "Combination" passes through
  // unchanged. The result may view the caller's string, so it must not outlive `variant`.
  if ((mode.starts_with("Core") || mode.starts_with("URad")) && variant == "Combination") {
    return "OPCS";
  }
  return variant;
}

}  // namespace

// Rows are filed as they are read, so a false return can leave the rows accepted before the
// failure in triggerTable_.
bool ReferenceData::LoadTriggerTable(const std::string& path, Diagnostics* receiver) {
  Diagnostics& diagnostics = DiagnosticsOrDiscard(receiver);
  if (!FirstLoadOf(kTriggersTable, kTriggerTableFile, diagnostics)) return false;
  TableFileReader reader;
  TableFileOptions options;
  options.hasHeader = true;
  if (!OpenTable(reader, path, kTriggerTableFile, options, diagnostics)) return false;
  const bool notices = diagnostics.WantsNotices();

  // Without the rules read (SetReportEveryError only), no name can be
  // looked up: the rows are read for their own findings and left out.
  const bool rulesRead = !reportEveryError_ || (read_ & kRuleDefinitionsTable) != 0;
  bool undefined = false;
  // `column` counts from 1: row[3] is reported as column 4 and row[6] as column 7.
  auto undefinedRule = [&](int column, const std::string& name) {
    diagnostics.Report(Severity::kError, kTriggerTableFile, reader.LineNumber(),
                       "column " + std::to_string(column) + " names rule \"" + name + "\", which is not defined");
    undefined = true;
  };

  // Consecutive rows mostly share their mode, variant, key and trigger rule:
  // those are looked up again only when they change.
  std::vector<TriggerGroup>* groups = nullptr;
  std::string mode, variant, key, triggerName;
  const Rule* triggerRule = nullptr;
  int32_t cells;
  // Wider rows are accepted and their extra cells ignored. A narrower row ends the loop just as
  // the 0 at the end of the data does, and `cells` keeps that count for ReportEnd.
  while ((cells = reader.ReadRow()) >= kTriggerTableColumns) {
    ReportCells(reader, kTriggerTableFile, notices, diagnostics);
    std::span<const std::string> row = reader.Cells();
    if (row[4].empty()) {
      Notice(diagnostics, NoticeKind::kRowSkipped, kTriggerTableFile, reader.LineNumber(), "empty service line: row skipped");
      continue;
    }
    if (!rulesRead) continue;
    const Rule* entryRule = FindRule(row[3]);
    if (entryRule == nullptr) {
      undefinedRule(4, row[3]);
      if (!reportEveryError_) return false;
    }
    // A failed lookup leaves triggerRule null, so the same undefined name on the next row is
    // looked up and reported again.
    if (triggerRule == nullptr || row[6] != triggerName) {
      triggerRule = FindRule(row[6]);
      triggerName = row[6];
      if (triggerRule == nullptr) {
        undefinedRule(7, row[6]);
        if (!reportEveryError_) return false;
      }
    }
    if (entryRule == nullptr || triggerRule == nullptr) continue;

    // The raw variant is compared, not the filed one. `groups` stays valid while other keys are
    // added, because neither map type moves its elements on insertion.
    if (groups == nullptr || row[0] != mode || row[1] != variant || row[2] != key) {
      TriggerVariantMap& variants = triggerTable_[row[0]];
      TriggerGroupMap& keys = variants[std::string(TriggerVariant(row[0], row[1]))];
      groups = &keys[row[2]];
      mode = row[0];
      variant = row[1];
      key = row[2];
    }
    TriggerEntry entry{row[4], triggerLabels_.Add(row[7]), entryRule, static_cast<int32_t>(reader.LineNumber())};
    // Only the last group is tried, which keeps file order: trigger rules A, A, B, A under one key
    // give three groups, with two, one and one entries.
    if (!groups->empty() && groups->back().triggerRule == triggerRule) {
      groups->back().entries.push_back(std::move(entry));
    } else {
      groups->push_back(TriggerGroup{triggerRule, {}});
      groups->back().entries.push_back(std::move(entry));
    }
  }
  if (!ReadToTheEnd(reader, path, kTriggerTableFile, diagnostics)) return false;
  // Also reached after undefined rules when every error is reported: the table then counts as read
  // although the result is false.
  MarkRead(kTriggersTable);
  ReportEnd(reader, kTriggerTableFile, cells, kTriggerTableColumns, diagnostics);
  return !undefined && rulesRead;
}

}  // namespace krv
