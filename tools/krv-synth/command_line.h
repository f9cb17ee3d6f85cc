#ifndef KRV_TOOLS_KRV_SYNTH_COMMAND_LINE_H_
#define KRV_TOOLS_KRV_SYNTH_COMMAND_LINE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "common/option_table.h"

namespace krv::synth {

// What the user asked for:
//   krv-synth tables OUT_DIR [--seed N] [--scale F] [--shape S] [--plain]
//   krv-synth requests OUT.jsonl --mode APC|NAC --count N [--seed N] [--scale F] [--shape S]
// Requests are drawn from the table model of the same seed, scale and shape,
// so a workload is generated with the same three for both commands.
struct CommandLine {
  enum class Command { kTables, kRequests, kHelp };

  Command command = Command::kHelp;
  std::string output;  // the directory (tables) or the file (requests)
  uint64_t seed = 1;
  double scale = 1.0;
  std::string shape = "standard";  // "standard", "broad" or "national" (RuleShape)
  bool plain = false;
  std::string mode;  // "APC" or "NAC"
  uint64_t count = 0;
  bool countGiven = false;  // --count was given

  // Throws tools::UsageError.
  static CommandLine Parse(int argc, char** argv);

  // The options of both commands, each declared once, reading into `line`
  // (which must outlive the table); those of one command only are refused
  // with the other, which `command` names.
  static tools::OptionTable Options(CommandLine& line, std::string_view command);

  // The text of --help.
  static std::string Help();

};

}  // namespace krv::synth

#endif  // KRV_TOOLS_KRV_SYNTH_COMMAND_LINE_H_
