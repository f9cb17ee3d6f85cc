/*
 * Turns the program's arguments into one checked CommandLine, or throws a UsageError that quotes
 * the offending text. Parse reads the command word first, because it decides which options the
 * loop then accepts. What one argument shows by itself is checked inside the loop, and what may be
 * missing is checked after it, so options and the output name may come in any order.
 */
#include "command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "common/tool_error.h"

namespace krv::synth {

namespace {

// strtoull alone is too lenient: it would turn "-5" into 18446744073709551611 and read "12x" as
// 12. The tests for the sign, for the end pointer and for errno, which is set when a number
// exceeds 64 bits, refuse such texts.
uint64_t ParseCount(const std::string& option, const std::string& text) {
  char* end = nullptr;
  // strtoull leaves errno alone on success, so a value left by an earlier call would refuse a good
  // number.
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0) {
    throw tools::UsageError(option + " needs a non-negative whole number, not \"" + text + "\"");
  }
  return value;
}

double ParseScale(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // "nan" needs the isfinite test, because both range comparisons are false for it.
  if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0 || value > 10) {
    throw tools::UsageError("--scale needs a number above 0 and at most 10, not \"" + text + "\"");
  }
  return value;
}

}  // namespace

const char* CommandLine::Help() {
  return "Usage:\n"
         "  krv-synth tables OUT_DIR [--seed N] [--scale F] [--shape S] [--plain]\n"
         "  krv-synth requests OUT.jsonl --mode APC|NAC --count N [--seed N] [--scale F] [--shape S]\n"
         "\n"
         "Writes a synthetic, seeded workload for the KRV plug-in: the six encrypted\n"
         "table files of a realistic-size table set (with --plain also their CSV texts),\n"
         "or grouping requests drawn from the same table model, one JSON text per line.\n"
         "Use the same --seed, --scale and --shape for the tables and their requests.\n"
         "\n"
         "  --seed N    seed of the table model and the requests (default 1)\n"
         "  --scale F   size relative to the full set, 0 < F <= 10 (default 1)\n"
         "  --shape S   the rules' shape: standard (default) or broad (smaller and more\n"
         "              lists, twice the group keys, more conditions over positions 2 to\n"
         "              20 and of the nested and sum kinds)\n"
         "  --plain     also write each table as X.csv next to X.csv.enc\n"
         "  --mode M    APC (spells of 1 to 8 episodes) or NAC (consultations)\n"
         "  --count N   number of requests\n";
}

CommandLine CommandLine::Parse(int argc, char** argv) {
  CommandLine line;
  if (argc < 2) throw tools::UsageError("no command given");
  const std::string command = argv[1];
  if (command == "-h" || command == "--help" || command == "help") {
    line.command = Command::kHelp;
    return line;
  }
  if (command == "tables") {
    line.command = Command::kTables;
  } else if (command == "requests") {
    line.command = Command::kRequests;
  } else {
    throw tools::UsageError("unknown command \"" + command + "\"");
  }
  // Tells an explicit --count 0, which is accepted, from a missing option; line.count is 0 in both
  // cases.
  bool countGiven = false;
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    // Moves i on to the value, so that the loop does not read it again as an argument of its own.
    // The next word is taken as it stands, even when it begins with a dash.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw tools::UsageError(argument + " needs a value");
      return argv[++i];
    };
    if (argument == "--seed") {
      line.seed = ParseCount(argument, value());
    } else if (argument == "--scale") {
      line.scale = ParseScale(value());
    } else if (argument == "--shape") {
      line.shape = value();
      if (line.shape != "standard" && line.shape != "broad") {
        throw tools::UsageError("--shape must be standard or broad, not \"" + line.shape + "\"");
      }
    } else if (argument == "--plain" && line.command == Command::kTables) {
      // An option that belongs to the other command fails the test for line.command and ends in
      // the unknown-option error, as --plain does with requests.
      line.plain = true;
    } else if (argument == "--mode" && line.command == Command::kRequests) {
      line.mode = value();
      if (line.mode != "APC" && line.mode != "NAC") {
        throw tools::UsageError("--mode must be APC or NAC, not \"" + line.mode + "\"");
      }
    } else if (argument == "--count" && line.command == Command::kRequests) {
      line.count = ParseCount(argument, value());
      countGiven = true;
    } else if (argument.starts_with("-") && argument.size() > 1) {
      // A lone "-" is too short for this branch and is taken as the output name.
      throw tools::UsageError("unknown option \"" + argument + "\" for " + command);
    } else if (line.output.empty()) {
      line.output = argument;
    } else {
      throw tools::UsageError("unexpected argument \"" + argument + "\"");
    }
  }
  if (line.output.empty()) {
    throw tools::UsageError(line.command == Command::kTables ? "no output directory given" : "no output file given");
  }
  if (line.command == Command::kRequests) {
    if (line.mode.empty()) throw tools::UsageError("--mode APC|NAC is required");
    if (!countGiven) throw tools::UsageError("--count N is required");
  }
  return line;
}

}  // namespace krv::synth
