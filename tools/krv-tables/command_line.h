#ifndef KRV_TOOLS_KRV_TABLES_COMMAND_LINE_H_
#define KRV_TOOLS_KRV_TABLES_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <vector>

#include "common/option_table.h"

namespace krv::tables {

// The parsed arguments of one krv-tables run.
struct CommandLine {
  bool help = false;
  bool version = false;                // --version
  std::string command;                 // "encrypt", "decrypt", "build" or "check"
  std::vector<std::string> operands;   // the command's files and directories, in order
  std::optional<std::string> keyFile;  // --key-file FILE
  bool plain = false;                  // --plain (check only)
  bool strict = false;                 // --strict (check only)
  bool force = false;                  // --force (decrypt and build)

  // The options of krv-tables, each declared once, reading into `line`
  // (which must outlive the table).
  static tools::OptionTable Options(CommandLine& line);
};

// Parses argv[1..]. Options may stand anywhere after the program name; "--"
// ends them, and "-" is an operand (standard output). With --help or
// --version anywhere the rest is not checked. False with `*error` set for a usage error: an unknown
// command or option, a missing option value, the wrong number of operands, or
// an option that the command does not take.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine* commandLine, std::string* error);

// The text of --help.
std::string UsageText();

// The option list of the manual page (roff).
std::string ManualOptions();

}  // namespace krv::tables

#endif  // KRV_TOOLS_KRV_TABLES_COMMAND_LINE_H_
