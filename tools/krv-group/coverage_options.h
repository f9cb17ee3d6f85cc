#ifndef KRV_TOOLS_KRV_GROUP_COVERAGE_OPTIONS_H_
#define KRV_TOOLS_KRV_GROUP_COVERAGE_OPTIONS_H_

#include <string>
#include <vector>

#include "common/option_table.h"
#include "limit_options.h"

namespace krv::group {

// What the user asked "krv-group coverage" for. Parse checks the options
// against each other and fills every default, so that the command can rely
// on a consistent set.
struct CoverageOptions {
  enum class Format { kText, kJson, kCsv };

  std::string tables;               // --tables
  std::string output = "-";         // -o
  std::string mode;                 // --mode; empty: none
  std::vector<std::string> inputs;  // "-": standard input (the default)
  // Grouping's limits, with the same names, defaults and ranges; --threads
  // filled by Parse. A thread's share of --response-memory bounds each
  // explanation.
  LimitOptions limits;
  Format format = Format::kText;  // --format
  char delimiter = ',';           // --delimiter
  bool csv = false;               // --csv: the inputs are flat CSV
  bool quiet = false;             // --quiet
  bool help = false;              // --help: nothing else is checked

  // Reads argv from argv[2] on (argv[1] is "coverage"). Throws
  // tools::UsageError that says which argument is wrong.
  static CoverageOptions Parse(int argc, char** argv);

  // The options of coverage, each declared once, reading into `options`
  // (which must outlive the table).
  static tools::OptionTable Options(CoverageOptions& options);

  // The text of "krv-group coverage --help".
  static std::string Help();

  // The option list of the manual page (roff).
  static std::string ManualOptions();
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_COVERAGE_OPTIONS_H_
