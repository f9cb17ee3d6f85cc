/*
 * Declares the options of coverage once, in a table that serves parsing, the help text and the
 * manual. Each entry carries its description and a callback that stores the value in the
 * CoverageOptions given to Options, so that object must live as long as the table is used for
 * parsing. Parse runs the table over the arguments first and checks combinations afterwards, which
 * makes the order of options on the command line irrelevant to those checks.
 */
#include "coverage_options.h"

#include <string_view>

#include "common/argument_list.h"
#include "common/option_value.h"
#include "common/tool_error.h"
#include "host/csv_input_checks.h"

namespace krv::group {

namespace {

// Ends at the "Options:" heading because Help appends the list generated from the table there, and
// kAfterOptions after it.
constexpr const char kUsage[] =
    "Usage: krv-group coverage --tables DIR [options] [INPUT ...]\n"
    "\n"
    "Explains every case of the inputs with the table set DIR and reports which\n"
    "trigger rows, rules and lists the cases reach: for each trigger row (its line\n"
    "in TriggerAndRulesToHrg.csv, key, entry rule, trigger rule, service line) how\n"
    "many episodes walked its key, held its trigger rule, held its entry rule, came\n"
    "to its entry rule and got its service line; for each rule and each list how\n"
    "often it was evaluated and held; and the rows never reached, never held and\n"
    "always shadowed by an earlier row of their key. Inputs as krv-group reads\n"
    "them: JSON Lines (standard input when none is given), or flat CSV.\n"
    "\n"
    "Options:\n";

constexpr const char kAfterOptions[] =
    "\n"
    "Sizes take a suffix K, M or G (1024, 1024^2, 1024^3 bytes). The counts are\n"
    "those the explanations of the cases (krv-group explain) give one by one.\n"
    "Only the rows of a mode with at least one grouped episode are known.\n"
    "\n"
    "Exit status: 0 reported, 1 the tables could not be prepared, 2 usage or\n"
    "input/output error.\n";

// Where the descriptions of --help begin.
constexpr size_t kHelpColumn = 23;

}  // namespace

// The callbacks hold `o` by reference, not a copy: what they store appears in the caller's object
// while the table parses.
tools::OptionTable CoverageOptions::Options(CoverageOptions& o) {
  using Limit = LimitOptions::Limit;
  tools::OptionTable table;
  table.Add({.name = "--tables", .shortName = 't', .valueName = "DIR",
             .help = "the table set (required)",
             .take = [&o](std::string_view, std::string_view value) { o.tables = value; }});
  table.Add({.name = "--csv", .help = "the inputs are flat CSV",
             .take = [&o](std::string_view, std::string_view) { o.csv = true; }});
  table.Add({.name = "--mode", .valueName = "APC|NAC", .help = "the mode of CSV rows without a Group cell",
             .take = [&o](std::string_view, std::string_view value) {
               o.mode = tools::ParseChoice("--mode", value, {"APC", "NAC"});
             }});
  // {default} in a help text stands for the entry's defaultText, so the two must be kept together.
  table.Add({.name = "--delimiter", .valueName = "C", .defaultText = ",",
             .help = "the CSV cell separator of the inputs: , ; | or tab\n"
                     "(default {default})",
             .take = [&o](std::string_view, std::string_view value) { o.delimiter = host::ParseDelimiter(value); }});
  table.Add({.name = "--format", .valueName = "text|json|csv", .defaultText = "text",
             .help = "the report: text, one JSON document, or CSV with one\n"
                     "row per trigger row, rule and list (default {default})",
             .take = [&o](std::string_view, std::string_view value) {
               const std::string format = tools::ParseChoice("--format", value, {"text", "json", "csv"});
               // The last branch needs no test of its own, as ParseChoice was given just these
               // three words.
               o.format = format == "json" ? Format::kJson : format == "csv" ? Format::kCsv : Format::kText;
             }});
  table.Add({.name = "--output", .shortName = 'o', .valueName = "FILE",
             .help = "write the report to FILE instead of standard output",
             .take = [&o](std::string_view, std::string_view value) { o.output = value; }});
  table.Add(o.limits.Declare(Limit::kThreads, "explain on N threads, at most 256 (default: {default})"));
  // The share is this memory divided by the threads: 64M over 8 threads lets one explanation take
  // up to 8 MiB. More threads with the same memory therefore lower the largest explanation
  // accepted.
  table.Add(o.limits.Declare(Limit::kResponseMemory,
                             "what all explanation buffers together may hold\n"
                             "(default {default}); a case whose explanation is above\n"
                             "a thread's share stops the run; each thread's share\n"
                             "must be at least 256"));
  table.Add(o.limits.Declare(Limit::kMaxLine, "longest input line or CSV row read (default {default})"));
  table.Add(o.limits.Declare(Limit::kMaxSpellRows, "most CSV rows of one spell (default {default})"));
  table.Add({.name = "--quiet", .shortName = 'q', .help = "no warnings about the tables on standard error",
             .take = [&o](std::string_view, std::string_view) { o.quiet = true; }});
  // Marked as ending the parse, so --help works whatever is missing from the command line.
  table.Add({.name = "--help", .shortName = 'h', .help = "show this help", .manual = "Show the usage of coverage.",
             .take = [&o](std::string_view, std::string_view) { o.help = true; }, .ends = true});
  return table;
}

std::string CoverageOptions::Help() {
  // The table cannot be built without an object for its callbacks to refer to. None of them is
  // meant to run here; just the descriptions are used.
  CoverageOptions unused;
  return kUsage + Options(unused).Help(kHelpColumn) + kAfterOptions;
}

std::string CoverageOptions::ManualOptions() {
  CoverageOptions unused;
  return Options(unused).Manual();
}

CoverageOptions CoverageOptions::Parse(int argc, char** argv) {
  CoverageOptions o;
  // Starts at 2 to pass over the program's name and the word "coverage".
  tools::ArgumentList arguments(argc, argv, 2);
  const tools::OptionTable table = Options(o);
  // Operands are inputs, kept in the order given; an unknown option ends the parse with a usage
  // error that names it.
  table.Parse(arguments, {.operand = [&o](std::string_view input) { o.inputs.emplace_back(input); },
                          .unknown = [](std::string_view, std::string_view name) {
                            throw tools::UsageError("unknown option " + std::string(name));
                          }});
  // Must come before the checks, or "coverage --help" would fail for want of --tables.
  if (o.help) return o;
  if (o.tables.empty()) throw tools::UsageError("coverage needs --tables DIR");
  // Tested by value, so a comma given explicitly counts as the default and is accepted without
  // --csv.
  if (o.delimiter != ',' && !o.csv) throw tools::UsageError("--delimiter is only used with --csv");
  // "-" stands for standard input, so the code that reads the inputs has at least one to open.
  if (o.inputs.empty()) o.inputs.push_back("-");
  o.limits.Finish();
  // Depends on two options at once, so it waits until both are read: 2K over 16 threads leaves 128
  // bytes each, below the 256 that the help asks for.
  o.limits.CheckThreadShare();
  return o;
}

}  // namespace krv::group
