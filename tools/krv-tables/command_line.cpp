/*
 * Turns the program's arguments into a CommandLine and refuses those that do not fit the command.
 * One option table serves parsing, the help text and the manual text, so an option is described in
 * a single place. ParseCommandLine lets the table's callbacks set the option fields while the
 * other words are gathered apart; the first word becomes the command and the rest its operands.
 * CheckShape then holds the result against the command's row in kCommands. A usage error comes
 * back as false with a message in *error.
 */
#include "command_line.h"

#include <string_view>

#include "common/argument_list.h"
#include "common/tool_error.h"

namespace krv::tables {

namespace {

// What one command accepts. Both operand limits are inclusive and do not count the command word;
// takesCheckOptions covers --plain and --strict, while --force is matched by command name in
// CheckShape.
struct CommandShape {
  std::string_view name;
  size_t minOperands;
  size_t maxOperands;
  bool takesCheckOptions;
};

// A command without a row here is refused as unknown. The usage text below is written by hand, so
// a change here needs one there too.
constexpr CommandShape kCommands[] = {
    {"encrypt", 2, 2, false},
    {"decrypt", 1, 2, false},
    {"build", 2, 2, false},
    {"check", 1, 1, true},
};

// The match is exact, case included. The result points into the constant table, so it stays valid;
// it is null for an unknown name.
const CommandShape* FindCommand(std::string_view name) {
  for (const CommandShape& shape : kCommands) {
    if (shape.name == name) return &shape;
  }
  return nullptr;
}

// Stops at the first problem, and writes *error only when it returns false. The command is looked
// up first because the later tests read its shape.
bool CheckShape(const CommandLine& commandLine, std::string* error) {
  const CommandShape* shape = FindCommand(commandLine.command);
  if (shape == nullptr) {
    *error = "unknown command \"" + commandLine.command + "\"";
    return false;
  }
  const size_t count = commandLine.operands.size();
  // For example, decrypt with three operands gives "decrypt takes 1 or 2 operands, not 3". The
  // "or" wording suits limits that differ by one; limits of 1 and 3 would read "1 or 3".
  if (count < shape->minOperands || count > shape->maxOperands) {
    *error = commandLine.command + " takes " +
             (shape->minOperands == shape->maxOperands
                  ? std::to_string(shape->minOperands)
                  : std::to_string(shape->minOperands) + " or " + std::to_string(shape->maxOperands)) +
             (shape->maxOperands == 1 ? " operand" : " operands") + ", not " + std::to_string(count);
    return false;
  }
  // When both options are given, the message names --plain alone.
  if (!shape->takesCheckOptions && (commandLine.plain || commandLine.strict)) {
    *error = std::string(commandLine.plain ? "--plain" : "--strict") + " belongs to the check command";
    return false;
  }
  if (commandLine.force && commandLine.command != "decrypt" && commandLine.command != "build") {
    *error = "--force belongs to the decrypt and build commands";
    return false;
  }
  return true;
}

// Ends with the "Options:" heading because UsageText appends the generated option list straight
// after it.
constexpr const char kUsage[] =
    "usage: krv-tables COMMAND OPERANDS [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  encrypt IN.csv OUT.csv.enc   encrypt one table source into a table file\n"
    "  encrypt SRC_DIR OUT_DIR      when SRC_DIR is a directory: encrypt its six sources\n"
    "                               (X.csv) into OUT_DIR (X.csv.enc), unchecked\n"
    "  decrypt IN.csv.enc [OUT.csv] decrypt one table file; OUT \"-\" or omitted: standard output\n"
    "  decrypt SET_DIR OUT_DIR      when SET_DIR is a directory: decrypt its six table files\n"
    "                               (X.csv.enc) into OUT_DIR (X.csv)\n"
    "  build SRC_DIR OUT_DIR        encrypt the six table sources of SRC_DIR (X.csv) into\n"
    "                               OUT_DIR (X.csv.enc), creating OUT_DIR when missing;\n"
    "                               checks them first and writes nothing when check finds\n"
    "                               errors (--force writes them anyway)\n"
    "  check DIR                    load the table set in DIR as the plug-in does and report,\n"
    "                               by file and line, what the load does without a message\n"
    "\n"
    "Options:\n";

constexpr const char kAfterOptions[] =
    "\n"
    "The six table files: ValidationLists, Lists, RuleDefs, TriggerAndRulesToHrg,\n"
    "ServiceLineToNPoC, ServiceLineToOutputCode (each .csv, encrypted .csv.enc).\n"
    "Outputs are written to a temporary file beside them and renamed into place\n"
    "(a whole set: the six files together); a device or FIFO is written in place.\n"
    "\n"
    "Exit status: 0 done (check: no errors, and no warnings with --strict);\n"
    "1 check --strict found warnings; 2 errors (the set does not load, a file cannot\n"
    "be read or written, a bad key file, a usage error).\n";

// Where the descriptions of --help begin.
constexpr size_t kHelpColumn = 19;

}  // namespace

// The callbacks hold a reference to `line`, so it must outlive the returned table. Building the
// table changes nothing in `line`; the fields are set when a callback runs.
tools::OptionTable CommandLine::Options(CommandLine& line) {
  tools::OptionTable table;
  table.Add({.name = "--key-file", .valueName = "FILE",
             .help = "use the 16-character key held in FILE (one trailing line end is\n"
                     "ignored; a regular file or device, not a FIFO) instead of the key\n"
                     "built into this program",
             .manual = "Use the 16-character key held in FILE (one trailing line end is ignored;\n"
                       "a regular file or device, not a FIFO) instead of the key built into the\n"
                       "program. The program never prints a key.",
             .take = [&line](std::string_view as, std::string_view value) {
               // ParseCommandLine catches this and hands its text back through *error.
               if (value.empty()) throw tools::UsageError(std::string(as) + " needs a file name");
               line.keyFile = std::string(value);
             },
             .needs = "a file name"});
  table.Add({.name = "--plain", .help = "check: DIR holds the six plain sources (X.csv), not X.csv.enc",
             .manual = "(check) DIR holds the six plain sources, not the encrypted files.",
             .take = [&line](std::string_view, std::string_view) { line.plain = true; }});
  table.Add({.name = "--strict", .help = "check: exit with status 1 when there are warnings",
             .manual = "(check) Exit with status 1 when there are warnings.",
             .take = [&line](std::string_view, std::string_view) { line.strict = true; }});
  table.Add({.name = "--force",
             .help = "decrypt: write the result even when the input is plainly no\n"
                     "encrypted table (plain text already, or it decrypts to noise);\n"
                     "build: write the set even when it has errors that check reports",
             .manual = "(decrypt) Write the result even when the input is plainly no encrypted\n"
                       "table (plain text already, or it decrypts to noise).\n"
                       "(build) Write the set even when it has errors that check reports.",
             .take = [&line](std::string_view, std::string_view) { line.force = true; }});
  table.Add({.name = "--help", .shortName = 'h', .help = "show this text", .manual = "Show the commands and options.",
             .take = [&line](std::string_view, std::string_view) { line.help = true; }, .ends = true});
  table.Add({.name = "--version", .help = "show the program's version", .manual = "Show the program's version.",
             .take = [&line](std::string_view, std::string_view) { line.version = true; }, .ends = true});
  return table;
}

// Clears *commandLine first, so nothing from an earlier parse remains. After a false return it may
// be partly filled, since options are stored as they are met.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine* commandLine, std::string* error) {
  *commandLine = CommandLine();
  std::vector<std::string> words;
  // Only usage errors become a false return; any other exception passes to the caller.
  try {
    tools::ArgumentList arguments(argc, argv);
    const tools::OptionTable table = CommandLine::Options(*commandLine);
    table.Parse(arguments, {.operand = [&words](std::string_view word) { words.emplace_back(word); }});
  } catch (const tools::UsageError& usage) {
    *error = usage.what();
    return false;
  }
  // Tested before the command, so that --help alone succeeds. The command and operands are still
  // empty here, so a caller must look at these two flags first.
  if (commandLine->help || commandLine->version) return true;
  if (words.empty()) {
    *error = "no command given";
    return false;
  }
  commandLine->command = words.front();
  // Words is not empty at this point, so begin() + 1 is valid; a command given alone leaves no
  // operands, and CheckShape then refuses the count.
  commandLine->operands.assign(words.begin() + 1, words.end());
  return CheckShape(*commandLine, error);
}

std::string UsageText() {
  // Nothing is parsed here; the object only gives the table's callbacks something to refer to.
  CommandLine unused;
  return kUsage + CommandLine::Options(unused).Help(kHelpColumn, false) + kAfterOptions;
}

std::string ManualOptions() {
  CommandLine unused;
  return CommandLine::Options(unused).Manual();
}

}  // namespace krv::tables
