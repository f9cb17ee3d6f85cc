/*
 * Turns the arguments of krv-group into a checked CommandLine and generates the option texts of
 * the help and the manual from the same table. Options binds each option to the field it sets, and
 * Parse runs the arguments through that table. Checks on a single value happen while the table is
 * parsing; checks that need several options together follow once all of them are known. A failed
 * check here throws a UsageError, so a caller gets either a complete CommandLine or an exception.
 */
#include "command_line.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "host/csv_input_checks.h"
#include "host/export_call.h"
#include "common/argument_list.h"
#include "common/option_table.h"
#include "common/option_value.h"
#include "common/output_file.h"
#include "common/tool_error.h"

namespace krv::group {

namespace {

// Only the fixed text before the options. Help puts the generated option list between this and
// kAfterOptions, so a new option is added in Options and needs no edit here.
constexpr const char kUsage[] =
    "Usage: krv-group --tables DIR [options] [INPUT ...]\n"
    "       krv-group schema --tables DIR [--pretty] [-o OUTPUT]\n"
    "\n"
    "Groups cases with the KRV plug-in. Each INPUT (\"-\" or none: standard input)\n"
    "holds one JSON request per line; one JSON response per request line is\n"
    "written, in input order.\n"
    "\n"
    "Options:\n";

// The exit statuses are promised to users here as plain text; nothing ties them to the code that
// returns them, so a change there must be made here as well.
constexpr const char kAfterOptions[] =
    "\n"
    "Sizes take a suffix K, M or G (1024, 1024^2, 1024^3 bytes).\n"
    "\n"
    "Exit status: 0 every request was processed, 1 the tables could not be\n"
    "prepared, 2 usage or input/output error.\n";

// Where the descriptions of --help begin.
constexpr size_t kHelpColumn = 25;

// Which command takes an option; the others refuse it.
enum Scope { kBoth = 0, kGroupOnly, kSchemaOnly };

using Option = tools::OptionTable::Option;

// A file name that must not be empty: "NAME needs a file name".
void NeedsFileName(std::string_view as, std::string_view value) {
  // Refusing an empty name keeps an empty summaryPath free to mean that no summary file was asked
  // for.
  if (value.empty()) throw tools::UsageError(std::string(as) + " needs a file name");
}

}  // namespace

// The callbacks hold a reference to `line` and write into it as options are parsed, so `line` must
// outlive the table. The order of the Add calls groups related options together, and the scope set
// on an option is what Parse later checks against the command.
tools::OptionTable CommandLine::Options(CommandLine& line) {
  using Limit = LimitOptions::Limit;
  tools::OptionTable table;
  table.Add({.name = "--tables", .shortName = 't', .valueName = "DIR",
             .help = "directory of the encrypted table files (required)",
             .manual = "The directory of the six encrypted table files; required.",
             .take = [&line](std::string_view as, std::string_view value) {
               // With empty values refused here, an empty `tables` after parsing can only mean
               // that the option was not given.
               if (value.empty()) throw tools::UsageError(std::string(as) + " needs a directory");
               line.tables = value;
             }});
  table.Add({.name = "--output", .shortName = 'o', .valueName = "OUTPUT",
             .help = "write the results to OUTPUT instead of standard output",
             .manual = "Write the results to OUTPUT instead of standard output. The file is written\n"
                       "under a temporary name and moved into place only when the run succeeds.",
             .take = [&line](std::string_view as, std::string_view value) {
               NeedsFileName(as, value);
               line.output = value;
             }});
  Option threads = line.limits.Declare(Limit::kThreads, "group on N threads, at most 256 (default: the\n{default})",
                                       "Group on N threads (default: the number of cores less 1, from 8 cores less 2, "
                                       "which leaves room for the threads that read and write).");
  // Declare is shared limit handling that is given no scope, so this tool sets its own before the
  // option goes into the table. Without it, Parse would not refuse the option for the schema
  // command. The other limits below do the same.
  threads.scope = kGroupOnly;
  table.Add(std::move(threads));
  table.Add({.name = "--csv", .help = "read and write flat CSV, one row per episode",
             .manual = "Read and write flat CSV instead of JSON Lines.",
             .take = [&line](std::string_view, std::string_view) { line.csv = true; }, .scope = kGroupOnly});
  table.Add({.name = "--mode", .valueName = "APC|NAC", .help = "the mode of CSV rows without a Group cell",
             .manual = "The mode of CSV spells without a Group cell.",
             .take = [&line](std::string_view, std::string_view value) {
               line.mode = tools::ParseChoice("--mode", value, {"APC", "NAC"});
             },
             .scope = kGroupOnly});
  table.Add({.name = "--summary", .valueName = "FILE", .help = "also write the summary as JSON to FILE",
             .manual = "Also write the run's summary as JSON to FILE.",
             .take = [&line](std::string_view as, std::string_view value) {
               NeedsFileName(as, value);
               line.summaryPath = value;
             },
             .scope = kGroupOnly});
  table.Add({.name = "--quiet", .shortName = 'q', .help = "no progress line and no summary on standard error",
             .manual = "No progress line and no summary on standard error.",
             .take = [&line](std::string_view, std::string_view) { line.quiet = true; }, .scope = kGroupOnly});
  // The smallest capacity feeds both the help text and the bound in the callback, so the two
  // cannot drift apart.
  table.Add({.name = "--buffer-size", .valueName = "N",
             .defaultText = std::to_string(host::ExportCall::kMinimumCapacity),
             .help = "first size in bytes of each response buffer (at least {default})",
             .manual = "The first size in bytes of each thread's response buffer (at least {default}).",
             .take = [&line](std::string_view as, std::string_view value) {
               // The upper bound of 1u << 30, or 1 GiB, lets the count fit a size_t of 32 bits
               // too, so the cast loses nothing.
               line.bufferSize =
                   static_cast<size_t>(tools::ParseCount(as, value, host::ExportCall::kMinimumCapacity, 1u << 30));
             },
             .scope = kGroupOnly});
  Option responseMemory = line.limits.Declare(
      Limit::kResponseMemory,
      "what all response buffers together may hold (default\n"
      "{default}); a response above a thread's share fails its line;\n"
      "each thread's share must be at least 256",
      "What all response buffers together may hold (default {default}); a response larger\n"
      "than one thread's share is answered, for its line alone, with an unsuccessful\n"
      "case whose error is in the field \"Response\".");
  responseMemory.scope = kGroupOnly;
  table.Add(std::move(responseMemory));
  Option maxLine = line.limits.Declare(Limit::kMaxLine, "longest input line or CSV row read (default {default})",
                                       "The longest input line or CSV row read (default {default}); a longer one is\n"
                                       "skipped and reported.");
  maxLine.scope = kGroupOnly;
  table.Add(std::move(maxLine));
  Option maxSpellRows = line.limits.Declare(Limit::kMaxSpellRows, "most CSV rows of one spell (default {default})",
                                            "The most CSV rows of one spell (default {default}).");
  maxSpellRows.scope = kGroupOnly;
  table.Add(std::move(maxSpellRows));
  table.Add({.name = "--delimiter", .valueName = "C", .defaultText = ",",
             .help = "the CSV cell separator: , ; | or tab (default {default})",
             .manual = "The CSV cell separator: , ; | or tab (default {default}).",
             .take = [&line](std::string_view, std::string_view value) { line.delimiter = host::ParseDelimiter(value); },
             .scope = kGroupOnly});
  table.Add({.name = "--pretty", .help = "(schema) indent the schema document",
             .manual = "(schema only) Indent the schema document.",
             .take = [&line](std::string_view, std::string_view) { line.pretty = true; }, .scope = kSchemaOnly});
  // Help and version are recorded as commands, replacing a schema command set earlier: "krv-group
  // schema --help" ends up as kHelp.
  table.Add({.name = "--help", .shortName = 'h', .help = "show this help", .manual = "Show the usage.",
             .take = [&line](std::string_view, std::string_view) { line.command = Command::kHelp; }, .ends = true});
  table.Add({.name = "--version", .help = "show the plug-in's name and version",
             .manual = "Show the program's and the plug-in's version.",
             .take = [&line](std::string_view, std::string_view) { line.command = Command::kVersion; },
             .ends = true});
  return table;
}

std::string CommandLine::Help() {
  // Options needs an object to bind its callbacks to. Nothing is parsed here, so it only supplies
  // the defaults that the texts show.
  CommandLine unused;
  return kUsage + Options(unused).Help(kHelpColumn) + kAfterOptions;
}

std::string CommandLine::ManualOptions() {
  CommandLine unused;
  return Options(unused).Manual();
}

// Works in a fixed order: the command word, the options, the checks between options, then the
// memory limits. Later steps rely on earlier ones, as the scope check needs the command and the
// buffer check needs the finished limits.
CommandLine CommandLine::Parse(int argc, char** argv) {
  CommandLine line;
  tools::ArgumentList arguments(argc, argv);
  // The word is a command only as the first argument. In "krv-group --tables D schema" it is an
  // operand and becomes an input name. The done() test comes first because there may be no
  // argument to peek at.
  if (!arguments.done() && arguments.Peek() == "schema") {
    arguments.Take();
    line.command = Command::kSchema;
  }
  const tools::OptionTable table = Options(line);
  // The callbacks have filled `line` by the time this returns. The list of given options is kept
  // because the fields alone do not show which options were written, and the scope check needs
  // that.
  const std::vector<tools::OptionTable::Given> given =
      table.Parse(arguments, {.operand = [&line](std::string_view input) { line.inputs.emplace_back(input); }});
  // Leaves before the checks below, so that "krv-group --help" works without --tables.
  if (line.command == Command::kHelp || line.command == Command::kVersion) return line;

  if (line.tables.empty()) throw tools::UsageError("--tables DIR is required");
  // Options that only one command uses are refused with the other.
  for (const tools::OptionTable::Given& option : given) {
    // Runs after the whole parse, so a bad value is reported before an option that belongs to the
    // other command.
    if (line.command == Command::kSchema && option.option->scope == kGroupOnly)
      throw tools::UsageError(std::string(option.as) + " is not an option of krv-group schema");
    if (line.command != Command::kSchema && option.option->scope == kSchemaOnly)
      throw tools::UsageError(std::string(option.as) + " is only an option of krv-group schema");
  }
  if (line.command == Command::kSchema) {
    if (!line.inputs.empty())
      throw tools::UsageError("krv-group schema reads no input (\"" + line.inputs.front() + "\")");
  } else {
    if (!line.mode.empty() && !line.csv) throw tools::UsageError("--mode is only used with --csv");
    // Tests the value and not whether the option was given, so an explicit "," without --csv
    // passes like the default.
    if (line.delimiter != ',' && !line.csv) throw tools::UsageError("--delimiter is only used with --csv");
    // Results and summary written to one target would overwrite or mix with each other. An output
    // of "-" is standard output, which the message spells out instead of showing the dash.
    if (!line.summaryPath.empty() && tools::OutputFile::SameTarget(line.summaryPath, line.output)) {
      throw tools::UsageError("--summary \"" + line.summaryPath + "\" names the file of the results (" +
                              (line.output == "-" ? std::string("standard output") : "-o \"" + line.output + "\"") +
                              "); give it a file of its own");
    }
  }
  line.limits.Finish();
  // Read only after Finish, so the checks below work on the limits as it leaves them.
  const unsigned threads = line.limits.threads;
  const uint64_t responseMemory = line.limits.responseMemory;
  if (line.bufferSize == 0) {
    // No --buffer-size: only the threads' share of the response memory can
    // be wrong, and the message speaks of those two options.
    line.limits.CheckThreadShare();
    // The default capacity gives way to ResponseLimit when that is lower, so a run with little
    // response memory need not name a buffer size itself.
    line.bufferSize =
        static_cast<size_t>(std::min<uint64_t>(host::ExportCall::kDefaultCapacity, line.limits.ResponseLimit()));
  }
  // Widened to 64 bits before multiplying: 1 GiB on 256 threads is 2^38, too much for 32 bits.
  // Buffers of 1 MiB on 8 threads need 8 MiB, and a --response-memory of exactly that is accepted.
  if (uint64_t{line.bufferSize} * threads > responseMemory) {
    throw tools::UsageError("--buffer-size " + tools::ShowSize(line.bufferSize) + " on " + std::to_string(threads) +
                            " threads needs " + tools::ShowSize(uint64_t{line.bufferSize} * threads) +
                            ", more than --response-memory " + tools::ShowSize(responseMemory) +
                            "; use fewer threads, a smaller buffer or more response memory");
  }
  return line;
}

}  // namespace krv::group
