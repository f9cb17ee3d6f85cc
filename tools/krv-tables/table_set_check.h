#ifndef KRV_TOOLS_KRV_TABLES_TABLE_SET_CHECK_H_
#define KRV_TOOLS_KRV_TABLES_TABLE_SET_CHECK_H_

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "check_report.h"
#include "grouping/mode_requirements.h"
#include "tables/reference_data.h"
#include "temporary_directory.h"

namespace krv::tables {

// `krv-tables check`: loads a table set with the plug-in's own reader and
// loaders, collecting what they report (every error of every file: the
// loaders go on where a plug-in's load stops), then looks across the tables
// that were read for what grouping will lack (service lines without NPoC or
// output codes, lists and trigger rows the two modes need, rules nothing
// uses) and prepares both modes as the plug-in would. There is no second parser: every finding
// comes from the reader, the loaders, the modes, or the tables they loaded.
//
// A plain set (--plain) is first encrypted, by the tool's own writer, into a
// private temporary directory that is removed afterwards; the findings still
// name the plain sources, whose line numbers are the same.
class TableSetCheck {
 public:
  struct Options {
    std::string directory;
    bool plain = false;
    bool strict = false;
    std::string key;
    // With `plain`: the six sources already read, in the order of
    // kTableFiles, checked instead of the files in `directory` (which only
    // names them). Borrowed for the check's lifetime.
    const std::vector<std::string>* sources = nullptr;
  };

  explicit TableSetCheck(Options options) : options_(std::move(options)) {}
  TableSetCheck(const TableSetCheck&) = delete;
  TableSetCheck& operator=(const TableSetCheck&) = delete;

  // Runs once: prints one line per finding and a summary line to `out`
  // (errors that stop the check before any finding go to standard error) and
  // returns the exit status: 2 with errors, 1 with warnings under --strict,
  // else 0.
  int Run(std::ostream& out);

  // Runs once, before `krv-tables build` writes: prints the errors and
  // warnings as Run does (no notices, no summary) to `out`. Returns the
  // number of errors, or -1 with `*error` set when the check itself could
  // not run.
  int64_t RunBeforeBuild(std::ostream& out, std::string* error);

 private:
  // Loads and checks the set; false with `*error` set when it cannot be
  // read at all. `*loaded`: the load of the six files succeeded.
  bool Examine(bool* loaded, std::string* error);
  bool ReadTables(std::string* error);
  void HintAtPlainSources();
  void CheckTriggerHeading();
  void CheckAcrossTables();
  // The table files that could not be read, by the names shown, or empty.
  std::string UnreadFiles() const;
  void CheckServiceLineMappings(bool npocRead, bool outputCodesRead);
  void CheckUnusedRules();
  void CheckRuleConditions();
  void CheckTriggerNames();
  void CheckListCodesAreValid();
  void CheckNulBytes(std::string_view file, std::string_view plain);
  void CheckModeRequirements(bool listsRead, bool triggersRead);
  void PrepareModes();
  std::string DisplayName(std::string_view file) const;

  Options options_;
  TemporaryDirectory staging_;
  std::string loadDirectory_;  // with its trailing separator, as Load needs it
  ReferenceData referenceData_;
  CheckReport report_;
  // By the modes' order in kModeRequirements: already reported as not preparable.
  std::array<bool, kModeRequirements.size()> modeFailed_{};
};

}  // namespace krv::tables

#endif  // KRV_TOOLS_KRV_TABLES_TABLE_SET_CHECK_H_
