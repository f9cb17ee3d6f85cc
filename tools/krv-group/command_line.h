#ifndef KRV_TOOLS_KRV_GROUP_COMMAND_LINE_H_
#define KRV_TOOLS_KRV_GROUP_COMMAND_LINE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/option_table.h"
#include "limit_options.h"

namespace krv::group {

// What the user asked for. Parse checks the options against each other, so
// that the commands can rely on a consistent set.
struct CommandLine {
  enum class Command { kGroup, kSchema, kHelp, kVersion };

  Command command = Command::kGroup;
  std::string tables;               // --tables, always set for kGroup and kSchema
  std::vector<std::string> inputs;  // empty: standard input
  std::string output = "-";         // -o
  bool quiet = false;               // --quiet
  std::string summaryPath;          // --summary; empty: none
  bool csv = false;                 // --csv
  std::string mode;                 // --mode; empty: none
  size_t bufferSize = 0;            // --buffer-size; 0 until Parse fills the default
  LimitOptions limits;              // --threads (filled by Parse), --response-memory, ...
  char delimiter = ',';             // --delimiter
  bool pretty = false;              // --pretty (schema)

  // Reads argv. Throws tools::UsageError that says which argument is wrong.
  static CommandLine Parse(int argc, char** argv);

  // The options of grouping and schema, each declared once, reading into
  // `line` (which must outlive the table).
  static tools::OptionTable Options(CommandLine& line);

  // The text of --help.
  static std::string Help();

  // The option list of the manual page (roff).
  static std::string ManualOptions();
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_COMMAND_LINE_H_
