/*
 * Turns the arguments of compare into a consistent CompareOptions. One option table drives three
 * things: parsing, the --help text and the manual page, so an option added to it appears in all of
 * them. Each entry writes straight into the options object it was built for. Parse then checks the
 * combinations that no single entry can judge, and completes the limits last.
 */
#include "compare_options.h"

#include <string_view>

#include "common/argument_list.h"
#include "common/option_value.h"
#include "common/output_file.h"
#include "common/tool_error.h"
#include "host/case_source.h"
#include "host/csv_input_checks.h"

namespace krv::group {

namespace {

// Help prints this text, then the generated option list, then kAfterOptions. Both texts promise
// behaviour that lives elsewhere, such as the report formats and the exit statuses 0, 1 and 2 that
// RunCompare returns, so they change together with it.
constexpr const char kUsage[] =
    "Usage: krv-group compare --tables OLD --against NEW [options] [INPUT ...]\n"
    "\n"
    "Groups every case of the inputs with the table set OLD and again with NEW,\n"
    "and reports each case whose results differ (success, dominant service line,\n"
    "NPoC, service lines, errors of the spell or of an episode): one JSON line per\n"
    "case with both responses, or with --csv one CSV row per difference. A summary\n"
    "of the moves of the dominant service line (from -> to, counts) goes to\n"
    "standard error. Inputs as krv-group reads them: JSON Lines, or flat CSV.\n"
    "\n"
    "Options:\n";

constexpr const char kAfterOptions[] =
    "\n"
    "Sizes take a suffix K, M or G (1024, 1024^2, 1024^3 bytes). A case that\n"
    "grouping would not group (a line or row over --max-line, a malformed CSV\n"
    "row, a spell over --max-spell-rows) is the same under both sets; it is\n"
    "reported on standard error. CSV inputs get the warnings that grouping gives\n"
    "(unknown columns, rows of the wrong length, split spells), once.\n"
    "\n"
    "Exit status: 0 no case changed, 1 some case changed, 2 usage or input/output\n"
    "error, or a table set that cannot be prepared.\n";

// Where the descriptions of --help begin.
constexpr size_t kHelpColumn = 23;

}  // namespace

// The entries capture `o` by reference, and the limit entries are declared by its own `limits`
// member. Hence the rule that `o` outlives the table: a table built for a local object must not
// leave that function.
tools::OptionTable CompareOptions::Options(CompareOptions& o) {
  using Limit = LimitOptions::Limit;
  tools::OptionTable table;
  table.Add({.name = "--tables", .shortName = 't', .valueName = "OLD",
             .help = "the table set to compare from (required)",
             .take = [&o](std::string_view, std::string_view value) { o.before = value; }});
  table.Add({.name = "--against", .valueName = "NEW", .help = "the table set to compare with (required)",
             .take = [&o](std::string_view, std::string_view value) { o.after = value; }});
  table.Add({.name = "--csv", .help = "the inputs are flat CSV; the report is CSV",
             .take = [&o](std::string_view, std::string_view) { o.csv = true; }});
  table.Add({.name = "--mode", .valueName = "APC|NAC", .help = "the mode of CSV rows without a Group cell",
             .take = [&o](std::string_view, std::string_view value) {
               o.mode = tools::ParseChoice("--mode", value, {"APC", "NAC"});
             }});
  // The comma stands in three places that have to agree: this default text, the initial value of
  // the `delimiter` member, and the check in Parse that treats any other character as a request
  // for CSV.
  table.Add({.name = "--delimiter", .valueName = "C", .defaultText = ",",
             .help = "the CSV cell separator of the inputs: , ; | or tab\n"
                     "(default {default}); the CSV report is always comma-separated",
             .take = [&o](std::string_view, std::string_view value) { o.delimiter = host::ParseDelimiter(value); }});
  // This flag and --coverage both switch on the third pass, whose records are JSON only; Parse
  // therefore refuses either one together with --csv.
  table.Add({.name = "--explain",
             .help = "add each differing case's explanations under both sets\n"
                     "(JSON Lines report only)",
             .take = [&o](std::string_view, std::string_view) { o.explain = true; }});
  table.Add({.name = "--coverage",
             .help = "add, for each differing case, the trigger rows that gave\n"
                     "its service lines under both sets (JSON Lines report only)",
             .take = [&o](std::string_view, std::string_view) { o.coverage = true; }});
  table.Add({.name = "--output", .shortName = 'o', .valueName = "FILE",
             .help = "write the report to FILE instead of standard output",
             .take = [&o](std::string_view, std::string_view value) { o.output = value; }});
  table.Add({.name = "--summary", .valueName = "FILE", .help = "also write the summary as JSON to FILE",
             .take = [&o](std::string_view, std::string_view value) { o.summary = value; }});
  table.Add(o.limits.Declare(Limit::kThreads, "group on N threads, at most 256 (default: the\n{default})"));
  table.Add(o.limits.Declare(Limit::kResponseMemory,
                             "what all response buffers together may hold, and\n"
                             "again the answers waiting to be compared (default {default});\n"
                             "a response above a thread's share is compared as the\n"
                             "error line that grouping writes for it, an explanation\n"
                             "above it is left out with the reason; each thread's\n"
                             "share must be at least 256"));
  table.Add(o.limits.Declare(Limit::kMaxLine, "longest input line or CSV row read (default {default})"));
  table.Add(o.limits.Declare(Limit::kMaxSpellRows, "most CSV rows of one spell (default {default})"));
  table.Add({.name = "--quiet", .shortName = 'q', .help = "no summary on standard error",
             .take = [&o](std::string_view, std::string_view) { o.quiet = true; }});
  table.Add({.name = "--help", .shortName = 'h', .help = "show this help", .manual = "Show the usage of compare.",
             .take = [&o](std::string_view, std::string_view) { o.help = true; }, .ends = true});
  return table;
}

// The table needs an options object to bind to even when it is only printed. Nothing is parsed
// here, so a throwaway object serves, and it lives until the text has been built.
std::string CompareOptions::Help() {
  CompareOptions unused;
  return kUsage + Options(unused).Help(kHelpColumn) + kAfterOptions;
}

std::string CompareOptions::ManualOptions() {
  CompareOptions unused;
  return Options(unused).Manual();
}

// Fills the options from the table, then checks them in order, so the first broken rule is the one
// reported. For example, `compare --explain --csv` without table sets is told about the missing
// sets, not about the report format.
CompareOptions CompareOptions::Parse(int argc, char** argv) {
  CompareOptions o;
  // Starts at argv[2], past the program name and the word "compare".
  tools::ArgumentList arguments(argc, argv, 2);
  const tools::OptionTable table = Options(o);
  table.Parse(arguments, {.operand = [&o](std::string_view input) { o.inputs.emplace_back(input); },
                          .unknown = [](std::string_view, std::string_view name) {
                            throw tools::UsageError("unknown option " + std::string(name));
                          }});
  // Returns before the checks below, otherwise `compare --help` would fail for want of --tables
  // and --against. The limits are not completed on this path, so a caller must look at `help`
  // before using anything else.
  if (o.help) return o;
  // An option given with an empty value counts as missing, because only the resulting string is
  // looked at.
  if (o.before.empty() || o.after.empty()) throw tools::UsageError("compare needs --tables OLD and --against NEW");
  if (o.explain && o.csv) throw tools::UsageError("--explain needs the JSON Lines report (leave out --csv)");
  if (o.coverage && o.csv) throw tools::UsageError("--coverage needs the JSON Lines report (leave out --csv)");
  // Looks at the value, not at whether the option was given: `--delimiter ,` without --csv passes,
  // `--delimiter ;` without it is refused.
  if (o.delimiter != ',' && !o.csv) throw tools::UsageError("--delimiter is only used with --csv");
  // No inputs means standard input, as in grouping. Adding "-" here lets the loop below refuse it
  // with the same message as a "-" the user typed.
  if (o.inputs.empty()) o.inputs.push_back("-");
  for (const std::string& input : o.inputs) {
    if (!host::CaseSource::Rereadable(input)) throw tools::UsageError("compare reads its inputs twice, so it needs files, not standard input");
  }
  // Two outputs to one target would overwrite or mix with each other. The message names the target
  // the way the user chose it: "standard output" when -o was left at "-", otherwise the -o
  // argument.
  if (!o.summary.empty() && tools::OutputFile::SameTarget(o.summary, o.output)) {
    throw tools::UsageError("--summary \"" + o.summary + "\" names the file of the results (" +
                            (o.output == "-" ? std::string("standard output") : "-o \"" + o.output + "\"") +
                            "); give it a file of its own");
  }
  // Finish comes first because the share of one thread can only be checked once the number of
  // threads is settled.
  o.limits.Finish();
  o.limits.CheckThreadShare();
  return o;
}

}  // namespace krv::group
