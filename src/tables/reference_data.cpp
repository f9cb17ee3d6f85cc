/*
 * Fills the tables of a ReferenceData and looks up lists and rules by name. The loaders of lists
 * and service-line maps follow one path: claim the table's bit in loaded_, open the file, take
 * rows while the cell count is the expected one, make sure that no read failed, then set the bit
 * in read_ and report what ended the table. Order matters between tables: rule conditions point
 * into the named lists and triggers need the rules, so Load reads lists, rules and triggers in
 * that order.
 */
#include "tables/reference_data.h"

#include <iterator>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "tables/table_file_reader.h"
#include "tables/table_key.h"

namespace krv {

// OpenTable uses key_ at each opening, so SetKey affects only the files opened after it.
ReferenceData::ReferenceData() : key_(kTableKey) {}
ReferenceData::~ReferenceData() = default;

bool ReferenceData::Load(std::string_view directory, Diagnostics* diagnostics) {
  Diagnostics& reporter = DiagnosticsOrDiscard(diagnostics);
  // Plain concatenation: "data/" gives "data/Lists.csv.enc", while "data" would give
  // "dataLists.csv.enc".
  auto path = [&](std::string_view file) {
    std::string p(directory);
    p.append(file);
    return p;
  };
  bool ok = LoadValidationLists(path(kValidationListsFile), &reporter);
  // The call stands left of `&&` so that it runs even after a failure; the other way round,
  // short-circuiting would skip the table and its findings.
  ok = LoadLists(path(kListsFile), &reporter) && ok;
  RuleLoad rules = LoadRuleDefinitionsFile(path(kRuleDefinitionsFile), reporter);
  // When every error is wanted the load goes on from here, but `ok` still turns false below,
  // because only kOk counts as success.
  if (rules == RuleLoad::kMissingList && !reportEveryError_) return false;
  // After kAgain the earlier rules are already indexed, and rebuilding would change an index that
  // may be in use.
  if (rules != RuleLoad::kAgain) IndexRuleLists();
  ok = rules == RuleLoad::kOk && ok;
  ok = LoadTriggerTable(path(kTriggerTableFile), &reporter) && ok;
  ok = LoadServiceLineToNpoc(path(kNpocFile), &reporter) && ok;
  ok = LoadServiceLineToOutputCode(path(kOutputCodeFile), &reporter) && ok;
  return ok;
}

bool ReferenceData::LoadRuleDefinitions(const std::string& path, Diagnostics* diagnostics) {
  const RuleLoad rules = LoadRuleDefinitionsFile(path, DiagnosticsOrDiscard(diagnostics));
  // Here a missing list does not keep the rules from being indexed, whatever reportEveryError_
  // says; the result is still false.
  if (rules != RuleLoad::kAgain) IndexRuleLists();
  return rules == RuleLoad::kOk;
}

// Part of every load, so that its cost is paid in the preparation. Should the
// index not take the lists, it stays empty and the rules are evaluated
// without it, with the same results.
void ReferenceData::IndexRuleLists() {
  // Nothing is filtered: a list that three conditions read is entered three times.
  std::vector<const CodeValueMap*> read;
  for (const auto& [name, rule] : ruleDefinitions_) {
    for (const RuleCondition& condition : rule.conditions) read.push_back(condition.list);
  }
  if (!ruleListIndex_.Build(read)) ruleListIndex_.Clear();
}

bool ReferenceData::FirstLoadOf(Table table, std::string_view file, Diagnostics& diagnostics) {
  if ((loaded_ & table) == 0) {
    // Set before the file is opened, so a load that fails uses up the table's one attempt too;
    // trying again takes a new ReferenceData.
    loaded_ |= table;
    return true;
  }
  diagnostics.Report(Severity::kError, file, 0, "already loaded: every load reads into a new ReferenceData");
  return false;
}

bool ReferenceData::OpenTable(TableFileReader& reader, const std::string& path, std::string_view file,
                              const TableFileOptions& options, Diagnostics& diagnostics) const {
  if (reader.Open(path, key_, options, openFile_)) return true;
  std::string message = "cannot open table file \"";
  message.append(file).append("\" at \"").append(path).append("\": ").append(reader.Error());
  // Row 0, as the finding concerns the whole file.
  diagnostics.Report(Severity::kError, file, 0, message);
  return false;
}

// The row loops stop at any count but the expected one, which does not tell a failed read from the
// end of the table; the loaders ask here before they mark the table as read.
bool ReferenceData::ReadToTheEnd(const TableFileReader& reader, const std::string& path, std::string_view file,
                                 Diagnostics& diagnostics) {
  if (!reader.Failed()) return true;
  std::string message = "cannot read table file \"";
  message.append(file).append("\" at \"").append(path).append("\": ").append(reader.Error());
  diagnostics.Report(Severity::kError, file, 0, message);
  return false;
}

namespace {

// Zero padding up to a multiple of eight bytes shows up as a last row of one cell with one to
// seven NUL characters. An empty cell, or eight NULs and more, is not taken for padding.
bool IsBlockPadding(std::span<const std::string> cells) {
  if (cells.size() != 1 || cells[0].empty()) return false;
  return cells[0].size() < 8 && cells[0].find_first_not_of('\0') == std::string::npos;
}

}  // namespace

// Only for diagnostics: the row that ended a table early, and how many rows
// after it the load ignored.
void ReferenceData::ReportEnd(TableFileReader& reader, std::string_view file, int32_t cells,
                              int32_t expected, Diagnostics& diagnostics) {
  // No cells means that the rows simply ran out, so nothing cut the table short.
  if (!diagnostics.WantsNotices() || cells == 0) return;
  if (IsBlockPadding(reader.Cells())) {
    if (reader.ReadRow() == 0) return;  // zero padding of the final block: the normal end
  }
  // Taken before the loop below moves the reader on.
  int64_t row = reader.LineNumber();
  int64_t ignored = 0;
  // Uses up the reader, so this comes last in a load; a read error among the ignored rows no
  // longer fails it. If the fourth of ten rows has the wrong count, the six after it are counted,
  // less any that are padding.
  while (reader.ReadRow() != 0) {
    if (!IsBlockPadding(reader.Cells())) ++ignored;
  }
  std::string message = "row has " + std::to_string(cells) + " cells instead of " +
                        std::to_string(expected) + "; the table ends here and " +
                        std::to_string(ignored) + " later rows are ignored";
  Notice(diagnostics, NoticeKind::kTableEnd, file, row, message);
}

// Only for diagnostics: byte-order mark and carriage returns.
void ReferenceData::ReportCellNotices(TableFileReader& reader, std::string_view file,
                                      Diagnostics& diagnostics) {
  // The row must have at least one cell, since cells[0] and back() are read unchecked; the loaders
  // below come here only after the count has matched.
  std::span<const std::string> cells = reader.Cells();
  if (reader.RowNumber() == 1 && cells[0].starts_with("\xEF\xBB\xBF")) {
    Notice(diagnostics, NoticeKind::kByteOrderMark, file, reader.LineNumber(), "byte-order mark: it becomes part of the first cell");
  }
  if (!cells.back().empty() && cells.back().back() == '\r') {
    Notice(diagnostics, NoticeKind::kCarriageReturn, file, reader.LineNumber(), "carriage return at the end of the row: it is kept in the last cell");
  }
}

bool ReferenceData::ParseInteger(std::string_view cell, int32_t* value) {
  // Without this an empty cell would pass the loop below as plain digits and count as 0.
  if (cell.empty()) return false;
  // Nearly every cell is a few plain digits, whose value needs no general
  // conversion (nine digits always fit).
  if (cell.size() <= 9) {
    int32_t digits = 0;
    bool plain = true;
    for (char c : cell) {
      if (c < '0' || c > '9') {
        // A sign, as in "-5", ends the quick path and leaves the cell to the general conversion.
        plain = false;
        break;
      }
      // "042" runs through 0, 4 and 42, so leading zeros do no harm.
      digits = digits * 10 + (c - '0');
    }
    if (plain) {
      *value = digits;
      return true;
    }
  }
  // lexical_cast accepts exactly an optional sign and digits, range-checked.
  return boost::conversion::try_lexical_convert(cell.data(), cell.size(), *value);
}

bool ReferenceData::LoadValidationLists(const std::string& path, Diagnostics* receiver) {
  Diagnostics& diagnostics = DiagnosticsOrDiscard(receiver);
  if (!FirstLoadOf(kValidationListsTable, kValidationListsFile, diagnostics)) return false;
  TableFileReader reader;
  if (!OpenTable(reader, path, kValidationListsFile, {}, diagnostics)) return false;
  // Rows of one list usually follow each other: the list is looked up again
  // only when the name changes.
  // As for the named lists, a run of rows of one list is inserted at once
  // when no notice needs each row's outcome.
  const bool notices = diagnostics.WantsNotices();
  // Stays valid while other lists are added, because an unordered_map does not move its elements
  // when it grows.
  CodeSet* list = nullptr;
  std::string listName;
  // Holds what Keep returns, not views of the reader's cells, because a run outlasts the row it
  // came from.
  std::vector<std::string_view> run;
  int32_t cells;
  while ((cells = reader.ReadRow()) == kValidationListsColumns) {
    ReportCells(reader, kValidationListsFile, notices, diagnostics);
    std::span<const std::string> row = reader.Cells();
    if (list == nullptr || !SameText(row[0], listName)) {
      // The run belongs to the list being left, so it goes in before `list` changes. Rows of lists
      // A, A, B, A make runs of two, one and one codes, and the last finds the set of A again.
      if (list != nullptr) list->InsertRun(run);
      run.clear();
      list = &validationLists_[row[0]];
      listName = row[0];
    }
    if (!notices) {
      run.push_back(list->Keep(row[1]));
    } else if (!list->insert(row[1])) {
      Notice(diagnostics, NoticeKind::kDuplicate, kValidationListsFile, reader.LineNumber(),
             "duplicate code \"" + row[1] + "\" in validation list \"" + row[0] + "\"");
    }
  }
  // No change of name follows the last run, so it is inserted here; `list` is null when the table
  // had no rows.
  if (list != nullptr) list->InsertRun(run);
  if (!ReadToTheEnd(reader, path, kValidationListsFile, diagnostics)) return false;
  MarkRead(kValidationListsTable);
  ReportEnd(reader, kValidationListsFile, cells, kValidationListsColumns, diagnostics);
  return true;
}

bool ReferenceData::LoadLists(const std::string& path, Diagnostics* receiver) {
  Diagnostics& diagnostics = DiagnosticsOrDiscard(receiver);
  if (!FirstLoadOf(kListsTable, kListsFile, diagnostics)) return false;
  TableFileReader reader;
  if (!OpenTable(reader, path, kListsFile, {}, diagnostics)) return false;
  // Without notices to report (they need each row's outcome as it is read),
  // a run of rows of one list is set at once, so that the list's table is
  // sized once instead of growing and rehashing every code as it fills.
  const bool notices = diagnostics.WantsNotices();
  CodeValueMap* list = nullptr;  // as for the validation lists
  std::string listName;
  std::vector<CodeValueMap::Entry> run;
  int32_t cells;
  while ((cells = reader.ReadRow()) == kListsColumns) {
    ReportCells(reader, kListsFile, notices, diagnostics);
    std::span<const std::string> row = reader.Cells();
    // An empty value cell keeps this -1 without a notice; only text that fails to convert brings
    // one.
    int32_t value = -1;
    if (!row[2].empty() && !ParseInteger(row[2], &value)) {
      // Set again so that nothing depends on what a failed conversion leaves in `value`.
      value = -1;
      if (notices) {
        Notice(diagnostics, NoticeKind::kNotInteger, kListsFile, reader.LineNumber(),
               "value \"" + row[2] + "\" of code \"" + row[1] + "\" in list \"" + row[0] +
                   "\" is not an integer; it counts as -1");
      }
    }
    if (list == nullptr || !SameText(row[0], listName)) {
      if (list != nullptr) list->SetRun(run);
      run.clear();
      list = &lists_[row[0]];
      listName = row[0];
    }
    if (!notices) {
      // Entries stay in file order, so a code given twice reaches SetRun with its later value
      // last.
      run.push_back(list->Keep(row[1], value));
    } else if (!list->Set(row[1], value)) {
      Notice(diagnostics, NoticeKind::kReplaced, kListsFile, reader.LineNumber(),
             "code \"" + row[1] + "\" of list \"" + row[0] + "\" again: this row replaces the earlier value");
    }
  }
  if (list != nullptr) list->SetRun(run);
  if (!ReadToTheEnd(reader, path, kListsFile, diagnostics)) return false;
  MarkRead(kListsTable);
  ReportEnd(reader, kListsFile, cells, kListsColumns, diagnostics);
  return true;
}

// `bit` and `table` must belong together: the bit alone decides whether the map may still be
// filled.
bool ReferenceData::LoadCodeMap(const std::string& path, std::string_view file, Table bit, CodeMap* table,
                                Diagnostics& diagnostics) {
  if (!FirstLoadOf(bit, file, diagnostics)) return false;
  TableFileReader reader;
  if (!OpenTable(reader, path, file, {}, diagnostics)) return false;
  const bool notices = diagnostics.WantsNotices();
  int32_t cells;
  while ((cells = reader.ReadRow()) == kServiceLineMapColumns) {
    ReportCells(reader, file, notices, diagnostics);
    std::span<const std::string> row = reader.Cells();
    if (row[0].empty()) {
      // The text is a literal, so it costs nothing to leave the check for wanted notices to
      // Notice.
      Notice(diagnostics, NoticeKind::kRowSkipped, file, reader.LineNumber(), "empty service line: row skipped");
      continue;
    }
    // try_emplace leaves an existing entry alone and says so, which allows a notice before the
    // overwrite. For "S1,A" then "S1,B", the second row finds A, reports it and stores B.
    auto [entry, inserted] = table->try_emplace(row[0], row[1]);
    if (!inserted) {
      if (notices) Notice(diagnostics, NoticeKind::kReplaced, file, reader.LineNumber(),
             "service line \"" + row[0] + "\" again: this row replaces the earlier one");
      entry->second = row[1];
    }
  }
  if (!ReadToTheEnd(reader, path, file, diagnostics)) return false;
  MarkRead(bit);
  ReportEnd(reader, file, cells, kServiceLineMapColumns, diagnostics);
  return true;
}

bool ReferenceData::LoadServiceLineToNpoc(const std::string& path, Diagnostics* diagnostics) {
  return LoadCodeMap(path, kNpocFile, kNpocTable, &serviceLineToNpoc_, DiagnosticsOrDiscard(diagnostics));
}

bool ReferenceData::LoadServiceLineToOutputCode(const std::string& path, Diagnostics* diagnostics) {
  return LoadCodeMap(path, kOutputCodeFile, kOutputCodeTable, &serviceLineToOutputCode_,
                     DiagnosticsOrDiscard(diagnostics));
}

bool ReferenceData::WasRead(std::string_view file) const {
  // Bit i must stand for file i of kTableFiles; the assertion compares only the lengths, so a
  // reordering has to be made in both.
  static constexpr Table kBits[] = {kValidationListsTable, kListsTable, kRuleDefinitionsTable,
                                    kTriggersTable,        kNpocTable,  kOutputCodeTable};
  static_assert(std::size(kBits) == kTableFiles.size());
  for (size_t i = 0; i < kTableFiles.size(); ++i) {
    // Asks read_, not loaded_: a table whose file did not open or failed midway has only its
    // loaded_ bit.
    if (kTableFiles[i] == file) return (read_ & kBits[i]) != 0;
  }
  return false;
}

const CodeSet* ReferenceData::FindValidationList(std::string_view name) const {
  // Uses find rather than operator[], which would add an empty list for an unknown name and so
  // write to a table that threads share.
  auto it = validationLists_.find(name);
  return it == validationLists_.end() ? nullptr : &it->second;
}

const CodeValueMap* ReferenceData::FindList(std::string_view name) const {
  auto it = lists_.find(name);
  return it == lists_.end() ? nullptr : &it->second;
}

const Rule* ReferenceData::FindRule(std::string_view name) const {
  auto it = ruleDefinitions_.find(name);
  // Null for an unknown name, which callers must check for.
  return it == ruleDefinitions_.end() ? nullptr : &it->second;
}

}  // namespace krv
