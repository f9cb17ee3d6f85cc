#ifndef KRV_TOOLS_COMMON_OPTION_TABLE_H_
#define KRV_TOOLS_COMMON_OPTION_TABLE_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "argument_list.h"

namespace krv::tools {

// The options of one command, each declared once: its names, its value, its
// default, its --help and manual texts and what reading its value does. The
// command line is read, the option list of --help written and the option
// list of the manual page generated from the same declarations, so that a
// new option is one entry and the three cannot drift apart.
//
// A command builds its table over its own settings: each option's `take`
// writes into them, so they must outlive the table's Parse. A table built
// only for its texts may point at settings that are thrown away. Every
// string_view an Option holds must outlive the table (they are literals).
// Not for concurrent use.
//
// How every command reads its arguments alike:
//   --name VALUE, --name=VALUE   a long option and its value (which may be empty)
//   -x VALUE, -xVALUE            a short option and its value
//   --flag, -x                   a flag; "--flag=..." is refused: "--flag takes no value"
//   -, "", any other word        an operand, in order
//   --                           every argument after it is an operand
// An option whose value is missing is refused as "NAME needs a value" (or
// what its `needs` says), NAME as the user typed it. Reading stops after an
// option that `ends` it (--help, --version), so that it shows whatever else
// the line holds.
class OptionTable {
 public:
  struct Option {
    std::string_view name{};       // the long name, "--threads"
    char shortName = 0;            // 'j' for "-j"; 0: none
    std::string_view valueName{};  // "N"; empty: a flag, which takes no value
    std::string defaultText{};     // what "{default}" in `help` and `manual` stands for
    // The --help description, one line per '\n'; every line but the first
    // is indented to the description column.
    std::string_view help{};
    // The manual page's paragraph (roff text); empty: the help's lines
    // joined into a sentence.
    std::string_view manual{};
    // Reads the value (empty for a flag) of the option given as `as`, the
    // name the user typed ("-j" or "--threads"). Throws UsageError for a
    // value it refuses.
    std::function<void(std::string_view as, std::string_view value)> take{};
    // The command's own grouping of its options (which subcommand takes
    // them), for the checks it makes after Parse; the table gives it no
    // meaning.
    int scope = 0;
    // Reading stops after this option.
    bool ends = false;
    // What "NAME needs ..." says when the value is missing.
    std::string_view needs = "a value";
  };

  // An option as it was given, in the order of the command line.
  struct Given {
    const Option* option;  // into the table
    std::string_view as;   // the name as typed, into argv
  };

  // What the command does with the arguments that are not its options.
  struct Reading {
    // An operand, in order; may throw UsageError.
    std::function<void(std::string_view operand)> operand{};
    // An argument that starts with '-' but names no option: throws the
    // command's UsageError. `argument` is the whole argument, `name` the
    // part before any "=value". Empty, or when it returns: the UsageError
    // 'unknown option "ARGUMENT"'.
    std::function<void(std::string_view argument, std::string_view name)> unknown{};
  };

  OptionTable& Add(Option option);

  const std::vector<Option>& options() const { return options_; }

  // The long names, in declaration order, for a "did you mean" hint.
  std::vector<std::string> LongNames() const;

  // Reads the arguments left in `arguments` to their end, or to an option
  // that ends reading. Returns the options given, in order. Throws
  // UsageError (from the option's `take`, `reading`, or for a missing or
  // unwanted value).
  std::vector<Given> Parse(ArgumentList& arguments, const Reading& reading) const;

  // The option list of --help: one entry per option, in declaration order:
  //   "  -j, --threads N      group on N threads ..."
  // with the description from `column` on (or two spaces after a longer
  // name). With `shortColumn`, a long name without a short one is indented
  // to line up with the long names of those that have one.
  std::string Help(size_t column, bool shortColumn = true) const;

  // The option list of a manual page: one ".TP" paragraph per option.
  std::string Manual() const;

 private:
  const Option* FindLong(std::string_view name) const;
  const Option* FindShort(char name) const;

  std::vector<Option> options_;
};

}  // namespace krv::tools

#endif  // KRV_TOOLS_COMMON_OPTION_TABLE_H_
