/*
 * Declares the options of explain once, as a table that serves parsing, the --help text and the
 * manual. Each entry has a handler that stores its value in the ExplainOptions the table was built
 * for. Parse runs the table over the arguments and then checks the rules that involve several
 * options, while Help and ManualOptions build it over a throwaway object just to describe it.
 */
#include "explain_options.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "common/argument_list.h"
#include "common/option_value.h"
#include "common/tool_error.h"
#include "host/csv_input_checks.h"

namespace krv::group {

namespace {

// Help puts the option list straight after this text, so it has to end with the "Options:" line.
constexpr const char kUsage[] =
    "Usage: krv-group explain --tables DIR [options] [INPUT]\n"
    "\n"
    "Groups one case and explains it: the checks, the DGVP, the trigger rows that\n"
    "gave each service line with the codes that made each condition hold, the\n"
    "dominance ranking, the NPoC and output codes. INPUT (\"-\" or none: standard\n"
    "input) holds one JSON request, or JSON Lines (pick one with --case), or with\n"
    "--csv a flat CSV extract (pick a spell with --spell), with the warnings that\n"
    "grouping gives about its header and rows.\n"
    "\n"
    "Options:\n";

constexpr const char kAfterOptions[] =
    "\n"
    "Exit status: 0 explained, 1 the tables could not be prepared, 2 usage or\n"
    "input/output error, or no such case.\n";

// Where the descriptions of --help begin.
constexpr size_t kHelpColumn = 23;

// Adds the names between commas to those already collected and drops empty ones: "A,,B" adds A and
// B, and an empty text adds nothing.
void AddWhy(std::string_view text, std::vector<std::string>* whyNot) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    // The last name has no comma after it, so the end of the text stands in. `start` then becomes
    // size + 1, which ends the loop; for "A,,B" that is 5.
    if (comma == std::string_view::npos) comma = text.size();
    if (comma > start) whyNot->emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace

// The handlers keep a reference to `options`, so that object must outlive the table and must not
// be moved while the table is in use.
tools::OptionTable ExplainOptions::Options(ExplainOptions& options) {
  using Limit = LimitOptions::Limit;
  tools::OptionTable table;
  table.Add({.name = "--tables", .shortName = 't', .valueName = "DIR",
             .help = "directory of the encrypted table files (required)",
             .take = [&options](std::string_view, std::string_view value) { options.tables = value; }});
  table.Add({.name = "--why", .valueName = "SL",
             .help = "also say why service line SL was not given: every trigger\n"
                     "row that gives it, and its first failing condition or the\n"
                     "row that won its key; repeat it or separate with commas;\n"
                     "\"all\" asks about every service line not given",
             .take = [&options](std::string_view, std::string_view value) { AddWhy(value, &options.whyNot); }});
  table.Add({.name = "--json", .help = "print the plug-in's explain document instead of text",
             .take = [&options](std::string_view, std::string_view) { options.json = true; }});
  table.Add({.name = "--case", .valueName = "N", .help = "the Nth request of JSON Lines input (from 1)",
             .take = [&options](std::string_view, std::string_view text) {
               size_t number = 0;
               // from_chars takes no leading space or plus sign and stops at the first character
               // that is not a digit. "12x" therefore parses as 12 with `end` short of the text,
               // which the next test refuses, as it does "-1", an empty text and 0.
               auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
               if (error != std::errc() || end != text.data() + text.size() || number == 0) {
                 throw tools::UsageError("--case needs a whole number from 1, not \"" + std::string(text) + "\"");
               }
               // The number is stored only after it has passed, so an absent caseNumber still
               // means that no --case was given.
               options.caseNumber = number;
             }});
  table.Add({.name = "--csv", .help = "INPUT is flat CSV, as krv-group --csv reads it",
             .take = [&options](std::string_view, std::string_view) { options.csv = true; }});
  table.Add({.name = "--spell", .valueName = "ID", .help = "the spell with this SpellId (CSV)",
             .take = [&options](std::string_view, std::string_view value) { options.spell = value; }});
  table.Add({.name = "--mode", .valueName = "APC|NAC", .help = "the mode of CSV rows without a Group cell",
             .take = [&options](std::string_view, std::string_view value) {
               options.mode = tools::ParseChoice("--mode", value, {"APC", "NAC"});
             }});
  table.Add({.name = "--delimiter", .valueName = "C", .defaultText = ",",
             .help = "the CSV cell separator: , ; | or tab (default {default})",
             .take = [&options](std::string_view, std::string_view value) {
               options.delimiter = host::ParseDelimiter(value);
             }});
  table.Add({.name = "--output", .shortName = 'o', .valueName = "FILE",
             .help = "write to FILE instead of standard output",
             .take = [&options](std::string_view, std::string_view value) { options.output = value; }});
  table.Add(options.limits.Declare(Limit::kResponseMemory,
                                   "the longest explanation taken from the plug-in\n"
                                   "(default {default}; a suffix K, M or G may follow)"));
  table.Add(options.limits.Declare(Limit::kMaxLine, "longest input line or CSV row read (default {default})"));
  table.Add(options.limits.Declare(Limit::kMaxSpellRows, "most CSV rows of one spell (default {default})"));
  table.Add({.name = "--help", .shortName = 'h', .help = "show this help", .manual = "Show the usage of explain.",
             .take = [&options](std::string_view, std::string_view) { options.help = true; }, .ends = true});
  return table;
}

std::string ExplainOptions::Help() {
  // The table needs an object to bind its handlers to, but no handler runs when the help is
  // composed.
  ExplainOptions unused;
  return kUsage + Options(unused).Help(kHelpColumn) + kAfterOptions;
}

std::string ExplainOptions::ManualOptions() {
  ExplainOptions unused;
  return Options(unused).Manual();
}

ExplainOptions ExplainOptions::Parse(int argc, char** argv) {
  ExplainOptions options;
  bool inputGiven = false;
  // Parsing starts at index 2, past the program name and the word "explain".
  tools::ArgumentList arguments(argc, argv, 2);
  const tools::OptionTable table = Options(options);
  table.Parse(arguments, {.operand =
                              [&](std::string_view input) {
                                // A flag is kept instead of looking at options.input, so that an
                                // explicit "-" counts as the one input: "- cases.json" is refused
                                // at the second name.
                                if (inputGiven) {
                                  throw tools::UsageError("explain takes one input, not also \"" +
                                                          std::string(input) + "\"");
                                }
                                options.input = input;
                                inputGiven = true;
                              },
                          .unknown = [](std::string_view, std::string_view name) {
                            throw tools::UsageError("unknown option " + std::string(name));
                          }});
  // Help is returned before the checks below, so that it can be asked for without --tables.
  if (options.help) return options;
  if (options.tables.empty()) throw tools::UsageError("--tables DIR is required");
  // These checks wait until all arguments are read because options may come in any order: --spell
  // may stand before the --csv it needs.
  if (!options.spell.empty() && !options.csv) throw tools::UsageError("--spell needs --csv");
  if (options.delimiter != ',' && !options.csv) throw tools::UsageError("--delimiter is only used with --csv");
  // PickCase selects CSV cases by SpellId and does not compare their numbers, so the pair is
  // refused here.
  if (options.caseNumber && options.csv) {
    throw tools::UsageError("--case is for JSON input; pick a CSV spell with --spell");
  }
  return options;
}

}  // namespace krv::group
