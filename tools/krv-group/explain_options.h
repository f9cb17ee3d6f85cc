#ifndef KRV_TOOLS_KRV_GROUP_EXPLAIN_OPTIONS_H_
#define KRV_TOOLS_KRV_GROUP_EXPLAIN_OPTIONS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/option_table.h"
#include "limit_options.h"

namespace krv::group {

// What the user asked "krv-group explain" for. Parse checks the options
// against each other, so that the command can rely on a consistent set.
struct ExplainOptions {
  std::string tables;                 // --tables
  std::string input = "-";            // the one INPUT; "-": standard input
  std::string output = "-";           // -o
  std::string mode;                   // --mode; empty: none
  std::string spell;                  // --spell; empty: the only one
  std::vector<std::string> whyNot;    // --why, one entry per service line (or "all")
  std::optional<size_t> caseNumber;   // --case, from 1
  char delimiter = ',';               // --delimiter
  bool json = false;                  // --json
  bool csv = false;                   // --csv
  bool help = false;                  // --help: nothing else is checked
  // Only the response memory (here: the longest explanation), the longest
  // line and the most spell rows apply to one case.
  LimitOptions limits;

  // Reads argv from argv[2] on (argv[1] is "explain"). Throws
  // tools::UsageError that says which argument is wrong.
  static ExplainOptions Parse(int argc, char** argv);

  // The options of explain, each declared once, reading into `options`
  // (which must outlive the table).
  static tools::OptionTable Options(ExplainOptions& options);

  // The text of "krv-group explain --help".
  static std::string Help();

  // The option list of the manual page (roff).
  static std::string ManualOptions();
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_EXPLAIN_OPTIONS_H_
