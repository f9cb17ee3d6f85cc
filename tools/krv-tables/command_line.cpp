/*
 * Turns the argument list into a CommandLine in two passes. The loop in ParseCommandLine sorts the
 * arguments into option fields and plain words. The first word then becomes the command and the
 * rest its operands, and CheckShape holds the result against the kCommands table. Whether an
 * option suits the command can only be judged in that second pass, because options may come before
 * the command.
 */
#include "command_line.h"

#include <string_view>

namespace krv::tables {

namespace {

// Operand limits are inclusive at both ends; equal limits mean a fixed number, which also shortens
// the error message.
struct CommandShape {
  std::string_view name;
  size_t minOperands;
  size_t maxOperands;
  bool takesCheckOptions;
};

// A command is known to the parser only through its row here. Dispatch in main.cpp needs a
// matching branch, and its operand indexing relies on these limits.
constexpr CommandShape kCommands[] = {
    {"encrypt", 2, 2, false},
    {"decrypt", 1, 2, false},
    {"build", 2, 2, false},
    {"check", 1, 1, true},
};

const CommandShape* FindCommand(std::string_view name) {
  for (const CommandShape& shape : kCommands) {
    if (shape.name == name) return &shape;
  }
  return nullptr;
}

bool CheckShape(const CommandLine& commandLine, std::string* error) {
  const CommandShape* shape = FindCommand(commandLine.command);
  if (shape == nullptr) {
    *error = "unknown command \"" + commandLine.command + "\"";
    return false;
  }
  const size_t count = commandLine.operands.size();
  // For example, decrypt with three operands exceeds its maximum of 2 and gives "decrypt takes 1
  // or 2 operands, not 3".
  if (count < shape->minOperands || count > shape->maxOperands) {
    *error = commandLine.command + " takes " +
             (shape->minOperands == shape->maxOperands
                  ? std::to_string(shape->minOperands)
                  : std::to_string(shape->minOperands) + " or " + std::to_string(shape->maxOperands)) +
             (shape->maxOperands == 1 ? " operand" : " operands") + ", not " + std::to_string(count);
    return false;
  }
  // With both options given, the message names --plain only.
  if (!shape->takesCheckOptions && (commandLine.plain || commandLine.strict)) {
    *error = std::string(commandLine.plain ? "--plain" : "--strict") + " belongs to the check command";
    return false;
  }
  if (commandLine.force && commandLine.command != "decrypt") {
    *error = "--force belongs to the decrypt command";
    return false;
  }
  return true;
}

}  // namespace

bool ParseCommandLine(int argc, const char* const* argv, CommandLine* commandLine, std::string* error) {
  *commandLine = CommandLine();
  std::vector<std::string> words;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // This test comes first so that after "--" even a word such as "--plain", or a second "--", is
    // kept as a plain word.
    if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
      words.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      // Returns before the command is taken from the words, so the caller must look at help and
      // version before it uses the command or operands. A bad option further left has already
      // ended the parse with an error.
      commandLine->help = true;
      return true;
    } else if (arg == "--version") {
      commandLine->version = true;
      return true;
    } else if (arg == "--plain") {
      commandLine->plain = true;
    } else if (arg == "--strict") {
      commandLine->strict = true;
    } else if (arg == "--force") {
      commandLine->force = true;
    } else if (arg == "--key-file") {
      if (i + 1 >= argc) {
        *error = "--key-file needs a file name";
        return false;
      }
      // The next argument is taken whatever it looks like, even with a leading dash, and the
      // increment keeps the loop from reading it again. When the option is repeated, the last one
      // wins.
      commandLine->keyFile = argv[++i];
    } else if (arg.starts_with("--key-file=")) {
      commandLine->keyFile = std::string(arg.substr(std::string_view("--key-file=").size()));
    } else {
      *error = "unknown option \"" + std::string(arg) + "\"";
      return false;
    }
  }
  // Catches "--key-file=" with nothing after it as well as an empty separate argument. An absent
  // option leaves the optional unset and passes.
  if (commandLine->keyFile && commandLine->keyFile->empty()) {
    *error = "--key-file needs a file name";
    return false;
  }
  if (words.empty()) {
    *error = "no command given";
    return false;
  }
  commandLine->command = words.front();
  commandLine->operands.assign(words.begin() + 1, words.end());
  return CheckShape(*commandLine, error);
}

// The operand counts and option rules told here are enforced by kCommands and CheckShape; nothing
// ties the text to them, so change them together.
const char* UsageText() {
  return "usage: krv-tables COMMAND OPERANDS [OPTIONS]\n"
         "\n"
         "Commands:\n"
         "  encrypt IN.csv OUT.csv.enc   encrypt one table source into a table file\n"
         "  decrypt IN.csv.enc [OUT.csv] decrypt one table file; OUT \"-\" or omitted: standard output\n"
         "  build SRC_DIR OUT_DIR        encrypt the six table sources of SRC_DIR (X.csv) into\n"
         "                               OUT_DIR (X.csv.enc), creating OUT_DIR when missing\n"
         "  check DIR                    load the table set in DIR as the plug-in does and report,\n"
         "                               by file and line, what the load does without a message\n"
         "\n"
         "Options:\n"
         "  --key-file FILE  use the 16-character key held in FILE (one trailing line end is\n"
         "                   ignored; a regular file or device, not a FIFO) instead of the key\n"
         "                   built into this program\n"
         "  --plain          check: DIR holds the six plain sources (X.csv), not X.csv.enc\n"
         "  --strict         check: exit with status 1 when there are warnings\n"
         "  --force          decrypt: write the result even when the input is plainly no\n"
         "                   encrypted table (plain text already, or it decrypts to noise)\n"
         "  -h, --help       show this text\n"
         "      --version    show the program's version\n"
         "\n"
         "The six table files: ValidationLists, Lists, RuleDefs, TriggerAndRulesToHrg,\n"
         "ServiceLineToNPoC, ServiceLineToOutputCode (each .csv, encrypted .csv.enc).\n"
         "Outputs are written to a temporary file beside them and renamed into place\n"
         "(build: the six files together); a device or FIFO is written in place.\n"
         "\n"
         "Exit status: 0 done (check: no errors, and no warnings with --strict);\n"
         "1 check --strict found warnings; 2 errors (the set does not load, a file cannot\n"
         "be read or written, a bad key file, a usage error).\n";
}

}  // namespace krv::tables
