/*
 * Turns the argument vector into one checked CommandLine for the two workload commands, and makes
 * the --help text from the same option table. Parse settles the command first, then lets the
 * table's callbacks write values straight into the line, and last checks that what the command
 * requires was given. The callbacks hold a reference to that line and compare its command, so the
 * command must be set before the table parses. Refusals made here are thrown as tools::UsageError.
 */
#include "command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "common/argument_list.h"
#include "common/option_value.h"
#include "common/tool_error.h"

namespace krv::synth {

namespace {

// Only the synopsis and the general text are written by hand; Help appends the option descriptions
// from the table in Options, so a new option needs its place in the synopsis here as well.
constexpr const char kUsage[] =
    "Usage:\n"
    "  krv-synth tables OUT_DIR [--seed N] [--scale F] [--shape S] [--plain]\n"
    "  krv-synth requests OUT.jsonl --mode APC|NAC --count N [--seed N] [--scale F] [--shape S]\n"
    "\n"
    "Writes a synthetic, seeded workload for the KRV plug-in: the six encrypted\n"
    "table files of a realistic-size table set (with --plain also their CSV texts),\n"
    "or grouping requests drawn from the same table model, one JSON text per line.\n"
    "Use the same --seed, --scale and --shape for the tables and their requests.\n"
    "\n";

// Where the descriptions of --help begin.
constexpr size_t kHelpColumn = 14;

uint64_t ParseCount(std::string_view option, std::string_view value) {
  const std::string text(value);
  char* end = nullptr;
  errno = 0;
  const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
  // Each test catches something strtoull lets through: an empty text would pass as 0, "-1" would
  // wrap to 18446744073709551615, "12x" merely stops at the x, and 18446744073709551616 overflows,
  // which only errno tells, hence its reset before the call.
  if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0) {
    throw tools::UsageError(std::string(option) + " needs a non-negative whole number, not \"" + text + "\"");
  }
  return number;
}

double ParseScale(std::string_view given) {
  const std::string text(given);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The isfinite test is needed for "nan", which strtod accepts and which is neither <= 0 nor >
  // 10. "1e1" passes as 10, while "10.5", "0" and "2x" are refused.
  if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0 || value > 10) {
    throw tools::UsageError("--scale needs a number above 0 and at most 10, not \"" + text + "\"");
  }
  return value;
}

}  // namespace

tools::OptionTable CommandLine::Options(CommandLine& line, std::string_view command) {
  // An option of the other command is unknown to this one.
  auto only = [&line, command](Command owner, std::string_view as) {
    // Runs when an option is taken, not when the table is built. "krv-synth tables OUT --mode APC"
    // thus gets the wording of a wholly unknown option: unknown option "--mode" for tables.
    if (line.command != owner) {
      throw tools::UsageError("unknown option \"" + std::string(as) + "\" for " + std::string(command));
    }
  };
  tools::OptionTable table;
  table.Add({.name = "--seed", .valueName = "N", .defaultText = std::to_string(line.seed),
             .help = "seed of the table model and the requests (default {default})",
             .take = [&line](std::string_view as, std::string_view value) { line.seed = ParseCount(as, value); }});
  // The default is spelled out because std::to_string(1.0) would print 1.000000; it must be kept
  // equal to the initial value of CommandLine::scale.
  table.Add({.name = "--scale", .valueName = "F", .defaultText = "1",
             .help = "size relative to the full set, 0 < F <= 10 (default {default})",
             .take = [&line](std::string_view, std::string_view value) { line.scale = ParseScale(value); }});
  table.Add({.name = "--shape", .valueName = "S",
             .help = "the rules' shape: standard (default), broad (smaller and more\n"
                     "lists, twice the group keys, more conditions over positions 2 to\n"
                     "20 and of the nested and sum kinds) or national (lists drawn\n"
                     "across the code universe, every rule opening with one of a mix of\n"
                     "kinds, trigger rows in runs sharing a trigger rule; longer spells\n"
                     "with more codes, 8 % with an unknown first diagnosis)",
             .take = [&line](std::string_view, std::string_view value) {
               line.shape = tools::ParseChoice("--shape", value, {"standard", "broad", "national"});
             }});
  table.Add({.name = "--plain", .help = "also write each table as X.csv next to X.csv.enc",
             .take = [&line, only](std::string_view as, std::string_view) {
               only(Command::kTables, as);
               line.plain = true;
             }});
  table.Add({.name = "--mode", .valueName = "M", .help = "APC (spells of 1 to 8 episodes) or NAC (consultations)",
             .take = [&line, only](std::string_view as, std::string_view value) {
               only(Command::kRequests, as);
               line.mode = tools::ParseChoice("--mode", value, {"APC", "NAC"});
             }});
  table.Add({.name = "--count", .valueName = "N", .help = "number of requests",
             .take = [&line, only](std::string_view as, std::string_view value) {
               only(Command::kRequests, as);
               line.count = ParseCount(as, value);
               // Zero is a valid count, so the value alone cannot tell Parse whether the option
               // was given.
               line.countGiven = true;
             }});
  return table;
}

std::string CommandLine::Help() {
  // The callbacks need a line to refer to, though none of them runs here; its initial seed is the
  // default that the help shows.
  CommandLine unused;
  return kUsage + Options(unused, "").Help(kHelpColumn, /*shortColumn=*/false);
}

CommandLine CommandLine::Parse(int argc, char** argv) {
  CommandLine line;
  if (argc < 2) throw tools::UsageError("no command given");
  const std::string_view command = argv[1];
  if (command == "-h" || command == "--help" || command == "help") {
    line.command = Command::kHelp;
    return line;
  }
  if (command == "tables") {
    line.command = Command::kTables;
  } else if (command == "requests") {
    line.command = Command::kRequests;
  } else {
    throw tools::UsageError("unknown command \"" + std::string(command) + "\"");
  }
  tools::ArgumentList arguments(argc, argv, 2);
  const tools::OptionTable table = Options(line, command);
  table.Parse(arguments, {.operand =
                              [&line](std::string_view argument) {
                                // Only one operand is allowed. An empty one ("") leaves the output
                                // empty and so ends in the "no output" refusal below.
                                if (!line.output.empty()) {
                                  throw tools::UsageError("unexpected argument \"" + std::string(argument) + "\"");
                                }
                                line.output = argument;
                              },
                          .unknown = [command](std::string_view argument, std::string_view) {
                            throw tools::UsageError("unknown option \"" + std::string(argument) + "\" for " +
                                                    std::string(command));
                          }});
  if (line.output.empty()) {
    throw tools::UsageError(line.command == Command::kTables ? "no output directory given" : "no output file given");
  }
  // The mode needs no flag of its own, as an empty text can only mean that it was not given.
  if (line.command == Command::kRequests) {
    if (line.mode.empty()) throw tools::UsageError("--mode APC|NAC is required");
    if (!line.countGiven) throw tools::UsageError("--count N is required");
  }
  return line;
}

}  // namespace krv::synth
