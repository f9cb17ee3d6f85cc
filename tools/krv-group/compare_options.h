#ifndef KRV_TOOLS_KRV_GROUP_COMPARE_OPTIONS_H_
#define KRV_TOOLS_KRV_GROUP_COMPARE_OPTIONS_H_

#include <string>
#include <vector>

#include "common/option_table.h"
#include "limit_options.h"

namespace krv::group {

// What the user asked "krv-group compare" for. Parse checks the options
// against each other and fills every default, so that the command can rely
// on a consistent set.
struct CompareOptions {
  std::string before;               // --tables OLD
  std::string after;                // --against NEW
  std::string output = "-";         // -o
  std::string mode;                 // --mode; empty: none
  std::string summary;              // --summary; empty: none
  std::vector<std::string> inputs;  // files (never "-": they are read twice)
  // Grouping's limits, with the same names, defaults and ranges; --threads
  // filled by Parse.
  LimitOptions limits;
  char delimiter = ',';  // --delimiter
  bool csv = false;      // --csv
  bool explain = false;  // --explain
  bool coverage = false; // --coverage
  bool quiet = false;    // --quiet
  bool help = false;     // --help: nothing else is checked

  // Reads argv from argv[2] on (argv[1] is "compare"). Throws
  // tools::UsageError that says which argument is wrong.
  static CompareOptions Parse(int argc, char** argv);

  // The options of compare, each declared once, reading into `options`
  // (which must outlive the table).
  static tools::OptionTable Options(CompareOptions& options);

  // The text of "krv-group compare --help".
  static std::string Help();

  // The option list of the manual page (roff).
  static std::string ManualOptions();
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_COMPARE_OPTIONS_H_
