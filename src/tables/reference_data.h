#ifndef KRV_TABLES_REFERENCE_DATA_H_
#define KRV_TABLES_REFERENCE_DATA_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tables/code_list_index.h"
#include "tables/code_set.h"
#include "tables/code_tables.h"
#include "tables/code_value_map.h"
#include "tables/diagnostics.h"
#include "tables/table_file_options.h"
#include "tables/rule.h"
#include "tables/trigger_table.h"
#include "util/input_file.h"
#include "util/text_store.h"

namespace krv {

class TableFileReader;

// Every table that grouping needs, loaded from the six table files of one
// directory. An object is loaded once: Load (or the single loaders, each at
// most once) fills the tables of a new object, which are then only read, by
// any number of threads at once. Another load builds another object; a
// loader called again for a table it already loaded changes nothing and
// fails.
//
// Lifetimes: the inner sets and maps (a validation list, a named list), the
// rules, the trigger groups and the labels are separate objects whose
// addresses stay valid for the whole life of the ReferenceData. Users (the
// modes, rule conditions, trigger entries, the rule list index) keep pointers
// to them; whoever holds such users owns the ReferenceData beside them, as a
// prepared set owns its tables and the modes prepared on them.
class ReferenceData {
 public:
  using ValidationLists = std::unordered_map<std::string, CodeSet, StringHash, StringEqual>;
  using NamedLists = std::unordered_map<std::string, CodeValueMap, StringHash, StringEqual>;
  using RuleDefinitions = std::unordered_map<std::string, Rule, StringHash, StringEqual>;

  static constexpr std::string_view kValidationListsFile = "ValidationLists.csv.enc";
  static constexpr std::string_view kListsFile = "Lists.csv.enc";
  static constexpr std::string_view kRuleDefinitionsFile = "RuleDefs.csv.enc";
  static constexpr std::string_view kTriggerTableFile = "TriggerAndRulesToHrg.csv.enc";
  static constexpr std::string_view kNpocFile = "ServiceLineToNPoC.csv.enc";
  static constexpr std::string_view kOutputCodeFile = "ServiceLineToOutputCode.csv.enc";
  // The six files in the order Load reads them.
  static constexpr std::array<std::string_view, 6> kTableFiles = {
      kValidationListsFile, kListsFile, kRuleDefinitionsFile, kTriggerTableFile, kNpocFile, kOutputCodeFile};

  // The cells of a row of each file. A row with another count ends its table,
  // except that a trigger row may have more (they are ignored).
  static constexpr int32_t kValidationListsColumns = 2;
  static constexpr int32_t kListsColumns = 3;
  static constexpr int32_t kRuleDefinitionsColumns = 7;
  static constexpr int32_t kTriggerTableColumns = 8;  // at least
  static constexpr int32_t kServiceLineMapColumns = 2;  // both service-line maps

  ReferenceData();
  ~ReferenceData();
  ReferenceData(const ReferenceData&) = delete;
  ReferenceData& operator=(const ReferenceData&) = delete;

  // Loads the six files from `directory` followed directly by each file name
  // (no separator is inserted). Every loader runs, except that "Rule missing
  // from list table" ends the load at once. True only when all six loaded.
  // Findings go to `diagnostics` when given (it must stay live for the call
  // and is not kept after it): errors for what failed the load, notices for
  // what the load did silently.
  bool Load(std::string_view directory, Diagnostics* diagnostics = nullptr);

  // The single loaders, for tools and tests that read part of a set; each
  // fills its table once and reports to `diagnostics` as Load does (a second
  // call for one table is reported as an error). The key defaults to the
  // build's table key.
  bool LoadValidationLists(const std::string& path, Diagnostics* diagnostics = nullptr);
  bool LoadLists(const std::string& path, Diagnostics* diagnostics = nullptr);
  // Needs `lists` loaded.
  bool LoadRuleDefinitions(const std::string& path, Diagnostics* diagnostics = nullptr);
  // Needs `ruleDefinitions` loaded.
  bool LoadTriggerTable(const std::string& path, Diagnostics* diagnostics = nullptr);
  bool LoadServiceLineToNpoc(const std::string& path, Diagnostics* diagnostics = nullptr);
  bool LoadServiceLineToOutputCode(const std::string& path, Diagnostics* diagnostics = nullptr);

  // Set the key used by the loaders (tools that read tables with another key),
  // before the first load.
  void SetKey(std::string_view key) { key_ = std::string(key); }
  // For checking tools, before the first load: every error of a table is
  // reported and the load goes on where CS_Prepare's load stops. A rule row
  // naming an undefined list keeps its condition without a list, a trigger
  // row naming an undefined rule is left out, Load goes on after either, and
  // a table whose names point into a table that could not be read (the rules
  // without their lists, the trigger rows without their rules) is read for
  // its own findings without resolving them. The load still fails; the
  // tables are then not what a plug-in would prepare, only what a check can
  // look across.
  void SetReportEveryError(bool every) { reportEveryError_ = every; }
  // Whether the loader of `file` (one of kTableFiles) read it to its end,
  // whatever errors its rows held: the check looks across only the tables
  // that were read.
  bool WasRead(std::string_view file) const;

  // Set how the loaders open their files (by default the real files; tests
  // put faulty ones in their place), before the first load.
  void SetFileOpener(FileOpener opener) { openFile_ = std::move(opener); }

  const CodeSet* FindValidationList(std::string_view name) const;
  const CodeValueMap* FindList(std::string_view name) const;
  const Rule* FindRule(std::string_view name) const;

  const ValidationLists& validationLists() const { return validationLists_; }
  const NamedLists& lists() const { return lists_; }
  const RuleDefinitions& ruleDefinitions() const { return ruleDefinitions_; }
  const TriggerTable& triggerTable() const { return triggerTable_; }
  // The inverted index of the named lists that rule conditions read, built
  // with the rule definitions (Load and LoadRuleDefinitions); the rule
  // engines of both modes share it.
  const CodeListIndex& ruleListIndex() const { return ruleListIndex_; }
  const CodeMap& serviceLineToNpoc() const { return serviceLineToNpoc_; }
  const CodeMap& serviceLineToOutputCode() const { return serviceLineToOutputCode_; }

  // Converts a value cell of a named list: an optional sign and one or more
  // decimal digits within the 32-bit signed range; anything else fails.
  static bool ParseInteger(std::string_view cell, int32_t* value);

 private:
  // Outcome of a rule definitions load that found a rule naming an undefined
  // list: the whole load ends there. kCannotOpen also stands for a read error;
  // kAgain for a second load, which leaves the rules and their index as they
  // are.
  enum class RuleLoad { kOk, kCannotOpen, kMissingList, kAgain };
  // The tables, as bits of `loaded_`.
  enum Table : uint8_t {
    kValidationListsTable = 1 << 0,
    kListsTable = 1 << 1,
    kRuleDefinitionsTable = 1 << 2,
    kTriggersTable = 1 << 3,
    kNpocTable = 1 << 4,
    kOutputCodeTable = 1 << 5,
  };

  // Marks `table` as loaded; false, and reported, when it already was, so
  // that no pointer taken into it can be left dangling by a second load.
  bool FirstLoadOf(Table table, std::string_view file, Diagnostics& diagnostics);
  void MarkRead(Table table) { read_ |= table; }

  // The helpers of the loaders report to the `diagnostics` of the load they
  // serve (the caller's, or one that drops everything).
  bool OpenTable(TableFileReader& reader, const std::string& path, std::string_view file,
                 const TableFileOptions& options, Diagnostics& diagnostics) const;
  // False, and reported, when a read failed before the table ended: the rows
  // after it are missing, so the table must not be used.
  static bool ReadToTheEnd(const TableFileReader& reader, const std::string& path, std::string_view file,
                           Diagnostics& diagnostics);
  static void ReportEnd(TableFileReader& reader, std::string_view file, int32_t cells, int32_t expected,
                        Diagnostics& diagnostics);
  // Notices about the cells of the row read last (byte-order mark, carriage
  // return); checked only when notices are wanted (`notices`: what
  // WantsNotices said when the load began, asked once since every row passes
  // here).
  static void ReportCells(TableFileReader& reader, std::string_view file, bool notices, Diagnostics& diagnostics) {
    if (notices) ReportCellNotices(reader, file, diagnostics);
  }
  static void ReportCellNotices(TableFileReader& reader, std::string_view file, Diagnostics& diagnostics);
  // Delivers a notice when notices are wanted; a notice whose text must be
  // composed asks WantsNotices first.
  static void Notice(Diagnostics& diagnostics, NoticeKind kind, std::string_view file, int64_t row,
                     std::string_view message) {
    if (diagnostics.WantsNotices()) diagnostics.Notice(kind, file, row, message);
  }
  RuleLoad LoadRuleDefinitionsFile(const std::string& path, Diagnostics& diagnostics);
  void IndexRuleLists();
  bool LoadCodeMap(const std::string& path, std::string_view file, Table bit, CodeMap* table,
                   Diagnostics& diagnostics);

  ValidationLists validationLists_;
  NamedLists lists_;
  RuleDefinitions ruleDefinitions_;
  CodeListIndex ruleListIndex_;
  TriggerTable triggerTable_;
  TextStore triggerLabels_;  // TriggerEntry::label
  CodeMap serviceLineToNpoc_;
  CodeMap serviceLineToOutputCode_;

  std::string key_;
  FileOpener openFile_ = OpenInputFile;
  uint8_t loaded_ = 0;  // Table bits
  uint8_t read_ = 0;    // Table bits: read to the end (see WasRead)
  bool reportEveryError_ = false;
};

}  // namespace krv

#endif  // KRV_TABLES_REFERENCE_DATA_H_
