// How every tool reads its command line from its option table, and the
// --help and manual lists the same declarations give.

#include "common/option_table.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/argument_list.h"
#include "common/tool_error.h"

namespace krv::testing {
namespace {

using tools::OptionTable;

// What a small command read, in one line, to compare at once.
struct Settings {
  std::string log;  // "name=value;" per option and "<operand>;" per operand, in order
  bool help = false;
};

// The callbacks hold a reference to `settings`, so it must outlive the returned table; callers
// declare it first.
OptionTable TableFor(Settings& settings) {
  // Logs the option as it was typed, long or short, with its value. A flag passes an empty value,
  // so `-q` gives `-q=;`.
  auto record = [&settings](std::string_view as, std::string_view value) {
    settings.log.append(as).append("=").append(value).append(";");
  };
  OptionTable table;
  table.Add({.name = "--tables", .shortName = 't', .valueName = "DIR", .help = "the tables", .take = record});
  table.Add({.name = "--quiet", .shortName = 'q', .help = "say less", .take = record});
  // `{default}` in the help is replaced with `defaultText`, and the line feed starts a second line
  // that Help indents to the text column.
  table.Add({.name = "--max-line", .valueName = "N", .defaultText = "256M",
             .help = "the longest line (default\n{default}), and more", .take = record});
  // `needs` replaces the words "a value" in the refusal when the value is missing.
  table.Add({.name = "--key-file", .valueName = "FILE", .help = "the key", .take = record, .needs = "a file name"});
  // `ends` stops the parse once this option has been read, so a bad option after it is not
  // reported, while one before it still is.
  table.Add({.name = "--help", .shortName = 'h', .help = "show this help",
             .take = [&settings](std::string_view, std::string_view) { settings.help = true; }, .ends = true});
  return table;
}

// The log of reading `arguments`, or "error: MESSAGE".
std::string Read(std::vector<std::string> arguments) {
  // ArgumentList starts after the program name by default, so one is put in front. This has to
  // come before the pointers are taken, because the insertion moves the strings.
  arguments.insert(arguments.begin(), "tool");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  Settings settings;
  const OptionTable table = TableFor(settings);
  tools::ArgumentList list(static_cast<int>(argv.size()), argv.data());
  try {
    // Callbacks run as Parse goes along, so the log keeps options and operands in their order. If
    // Parse throws, what was logged by then is discarded and the message alone is returned.
    table.Parse(list, {.operand = [&settings](std::string_view operand) {
      settings.log.append("<").append(operand).append(">;");
    }});
  } catch (const tools::UsageError& error) {
    return std::string("error: ") + error.what();
  }
  return settings.log + (settings.help ? "help" : "");
}

TEST(OptionTableTest, ReadsEveryCommandLineTheSameWay) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string read;
  };
  // A value option takes the next argument whatever it looks like, so `-q` after `--tables` is its
  // value. A lone dash and an empty argument are operands. Short flags cannot be joined: `-qx` is
  // refused whole, whereas `-tdir` splits into `-t` and `dir`.
  const Case cases[] = {
      {"a value as the next argument", {"--tables", "dir"}, "--tables=dir;"},
      {"a value attached", {"--tables=dir"}, "--tables=dir;"},
      {"an empty value attached", {"--tables="}, "--tables=;"},
      {"split at the first '='", {"--tables=a=b"}, "--tables=a=b;"},
      {"a short option and its value", {"-t", "dir"}, "-t=dir;"},
      {"a short option's value attached", {"-tdir"}, "-t=dir;"},
      {"a value that starts with a dash", {"--tables", "-q"}, "--tables=-q;"},
      {"a flag", {"-q", "--quiet"}, "-q=;--quiet=;"},
      {"operands between options", {"a", "-q", "-", "", "b"}, "<a>;-q=;<->;<>;<b>;"},
      {"-- ends the options", {"--", "-q", "--tables"}, "<-q>;<--tables>;"},
      {"a flag given a value", {"--quiet=yes"}, "error: --quiet takes no value"},
      {"a short flag with more after it", {"-qx"}, "error: unknown option \"-qx\""},
      {"an unknown option", {"--frobnicate=3"}, "error: unknown option \"--frobnicate=3\""},
      {"an unknown short option", {"-x"}, "error: unknown option \"-x\""},
      {"a missing value", {"--tables"}, "error: --tables needs a value"},
      {"a missing value, short", {"-t"}, "error: -t needs a value"},
      {"a missing value said the option's way", {"--key-file"}, "error: --key-file needs a file name"},
      {"no prefix matching", {"--table", "x"}, "error: unknown option \"--table\""},
      {"reading stops at --help", {"-q", "--help", "--frobnicate"}, "-q=;help"},
      {"what comes before --help is still read", {"--frobnicate", "--help"}, "error: unknown option \"--frobnicate\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.arguments), c.read) << c.name;
}

TEST(OptionTableTest, TheCommandSaysWhatIsUnknownItsOwnWay) {
  std::vector<const char*> argv = {"tool", "--bogus=1"};
  Settings settings;
  const OptionTable table = TableFor(settings);
  tools::ArgumentList list(static_cast<int>(argv.size()), argv.data());
  try {
    // The handler gets the argument in full and the name cut before `=`, and its exception passes
    // through Parse to the caller.
    table.Parse(list, {.operand = [](std::string_view) {},
                       .unknown = [](std::string_view argument, std::string_view name) {
                         throw tools::UsageError(std::string(argument) + "|" + std::string(name));
                       }});
    FAIL() << "an unknown option was read";
  } catch (const tools::UsageError& error) {
    EXPECT_STREQ(error.what(), "--bogus=1|--bogus");
  }
}

TEST(OptionTableTest, ReturnsTheOptionsGivenInOrderAsTyped) {
  std::vector<const char*> argv = {"tool", "-q", "--tables=x", "in", "-tdir"};
  Settings settings;
  const OptionTable table = TableFor(settings);
  tools::ArgumentList list(static_cast<int>(argv.size()), argv.data());
  const std::vector<OptionTable::Given> given = table.Parse(list, {.operand = [](std::string_view) {}});
  // The operand `in` goes to its callback and is not counted, which leaves three. `as` holds the
  // typed spelling without its value, so `-tdir` gives `-t`, while `option` leads to the
  // declaration that both spellings share.
  ASSERT_EQ(given.size(), 3u);
  EXPECT_EQ(given[0].as, "-q");
  EXPECT_EQ(given[0].option->name, "--quiet");
  EXPECT_EQ(given[1].as, "--tables");
  EXPECT_EQ(given[2].as, "-t");
  EXPECT_EQ(given[2].option->name, "--tables");
}

// The number passed to Help is the column where the help text starts. `-t, --tables DIR` with its
// indent is 18 wide and gets 3 spaces to reach 21; `--key-file FILE` behind six spaces is already
// 21 wide. Without the short column it is 17 wide and fits in 20.
TEST(OptionTableTest, HelpListsEachOptionWithItsDefault) {
  Settings settings;
  // A name that reaches the column gets two spaces instead.
  EXPECT_EQ(TableFor(settings).Help(21),
            "  -t, --tables DIR   the tables\n"
            "  -q, --quiet        say less\n"
            "      --max-line N   the longest line (default\n"
            "                     256M), and more\n"
            "      --key-file FILE  the key\n"
            "  -h, --help         show this help\n");
  // Without the short column, long names start where short ones do.
  EXPECT_EQ(TableFor(settings).Help(20, false),
            "  -t, --tables DIR  the tables\n"
            "  -q, --quiet       say less\n"
            "  --max-line N      the longest line (default\n"
            "                    256M), and more\n"
            "  --key-file FILE   the key\n"
            "  -h, --help        show this help\n");
}

// Manual uses the declarations alone, so no `take` is needed here. A `manual` text takes the place
// of `help`; a `help` text gets a capital and a full stop, its line feeds become spaces and its
// dashes are escaped. The macro follows the option: `.B` for a bare name, `.BI` when a value
// follows, `.BR` when there is a short name.
TEST(OptionTableTest, TheManualListsEachOptionAsATaggedParagraph) {
  OptionTable table;
  table.Add({.name = "--max-line", .valueName = "N", .defaultText = "256M",
             .help = "longest line read (default {default})"});
  table.Add({.name = "--tables", .shortName = 't', .valueName = "DIR", .help = "x",
             .manual = "The tables; required."});
  table.Add({.name = "--quiet", .shortName = 'q', .help = "no progress-line\nat all."});
  table.Add({.name = "--csv", .help = "read CSV"});
  EXPECT_EQ(table.Manual(),
            ".TP\n.BI \\-\\-max\\-line \" N\"\nLongest line read (default 256M).\n"
            ".TP\n.BR \\-t \", \" \\-\\-tables \" \\fIDIR\\fR\"\nThe tables; required.\n"
            ".TP\n.BR \\-q \", \" \\-\\-quiet\nNo progress\\-line at all.\n"
            ".TP\n.B \\-\\-csv\nRead CSV.\n");
}

}  // namespace
}  // namespace krv::testing
