/*
 * Keeps a command's option declarations in one list and derives three things from it: the reading
 * of the command line, the --help list and the manual page's list. Parse takes arguments one by
 * one, resolves each to an operand or a declared option, finds the option's value and hands it to
 * the option's own callback, which stores it. Help and Manual walk the same list in declaration
 * order and share the substitution of the default value into the texts.
 */
#include "option_table.h"

#include <cctype>
#include <optional>
#include <utility>

#include "tool_error.h"

namespace krv::tools {

namespace {

constexpr std::string_view kDefaultMark = "{default}";

// Replaces every mark in one pass; inserted text is not searched again, so a default that contains
// the mark cannot loop. After the last mark, `mark` is npos and substr cuts the oversized count to
// the rest of the text.
std::string WithDefault(std::string_view text, const std::string& defaultText) {
  std::string result;
  for (size_t start = 0;;) {
    const size_t mark = text.find(kDefaultMark, start);
    result.append(text.substr(start, mark - start));
    if (mark == std::string_view::npos) return result;
    result.append(defaultText);
    start = mark + kDefaultMark.size();
  }
}

// `text` with every '-' and '\' escaped, so that roff prints it as typed
// (a plain '-' is a hyphen to roff, and would not be found by a search for
// the option).
std::string RoffEscaped(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '-' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

// The help's lines as one sentence of the manual: joined, begun with a
// capital and ended with a full stop.
std::string SentenceOf(const std::string& help) {
  std::string sentence;
  for (char c : help) sentence.push_back(c == '\n' ? ' ' : c);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  if (!sentence.empty()) sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
  if (!sentence.empty() && sentence.back() != '.') sentence.push_back('.');
  return RoffEscaped(sentence);
}

}  // namespace

// Adding may reallocate the list, so Option pointers from an earlier Parse must not be used after
// it.
OptionTable& OptionTable::Add(Option option) {
  options_.push_back(std::move(option));
  return *this;
}

std::vector<std::string> OptionTable::LongNames() const {
  std::vector<std::string> names;
  for (const Option& option : options_) names.emplace_back(option.name);
  return names;
}

// Matches the full name with its dashes; an abbreviation such as "--thr" does not find
// "--threads". With duplicate names, the first declared wins.
const OptionTable::Option* OptionTable::FindLong(std::string_view name) const {
  for (const Option& option : options_) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

const OptionTable::Option* OptionTable::FindShort(char name) const {
  for (const Option& option : options_) {
    if (option.shortName != 0 && option.shortName == name) return &option;
  }
  return nullptr;
}

std::vector<OptionTable::Given> OptionTable::Parse(ArgumentList& arguments, const Reading& reading) const {
  std::vector<Given> given;
  bool optionsEnded = false;
  while (!arguments.done()) {
    const std::string_view argument = arguments.Take();
    // The size test comes first so that "" and "-" count as operands and argument[1] below is
    // always in range.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      reading.operand(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view name = argument;
    std::optional<std::string_view> attached;
    const Option* option = nullptr;
    if (argument[1] == '-') {
      // "--threads=4" leaves "--threads" in `name` and "4" in `attached`. "--threads=" attaches an
      // empty value, which still counts as given.
      attached = ArgumentList::DetachValue(&name);
      option = FindLong(name);
    } else {
      option = FindShort(argument[1]);
      // "-j4" is "-j 4", the way users type short options; a flag's letter
      // with more after it ("-qx") names no option.
      if (argument.size() > 2 && option != nullptr && !option->valueName.empty()) {
        // Everything after the letter is the value, an equals sign included: "-j=4" gives "=4".
        name = argument.substr(0, 2);
        attached = argument.substr(2);
      } else if (argument.size() > 2) {
        option = nullptr;
      }
    }
    if (option == nullptr) {
      if (reading.unknown) reading.unknown(argument, name);
      throw UsageError("unknown option \"" + std::string(argument) + "\"");
    }
    std::string_view value;
    if (option->valueName.empty()) {
      if (attached) throw UsageError(std::string(name) + " takes no value");
    } else if (attached) {
      value = *attached;
    } else if (arguments.done()) {
      throw UsageError(std::string(name) + " needs " + std::string(option->needs));
    } else {
      // The next argument is taken whatever it looks like, so "--" or another option's name right
      // after this option becomes its value.
      value = arguments.Take();
    }
    // Values take effect as they are read, so if a later argument throws, the settings of earlier
    // options have already been written.
    option->take(name, value);
    given.push_back({option, name});
    if (option->ends) break;
  }
  return given;
}

std::string OptionTable::Help(size_t column, bool shortColumn) const {
  std::string text;
  for (const Option& option : options_) {
    std::string entry = "  ";
    if (option.shortName != 0) {
      entry.append({'-', option.shortName, ',', ' '});
    } else if (shortColumn) {
      entry.append("    ");
    }
    entry.append(option.name);
    if (!option.valueName.empty()) entry.append(" ").append(option.valueName);
    // For column 24, "  -j, --threads N" is 17 characters and gets 7 spaces. An entry that reaches
    // or passes the column gets two, so name and description never touch.
    entry.append(entry.size() < column ? column - entry.size() : 2, ' ');
    const std::string help = WithDefault(option.help, option.defaultText);
    // The bound is inclusive so that an empty help text still prints its option's name. After the
    // last line, `start` becomes size + 1 and the loop ends.
    for (size_t start = 0; start <= help.size();) {
      size_t end = help.find('\n', start);
      if (end == std::string::npos) end = help.size();
      text.append(start == 0 ? entry : std::string(column, ' ')).append(help, start, end - start).push_back('\n');
      start = end + 1;
    }
  }
  return text;
}

std::string OptionTable::Manual() const {
  std::string text;
  for (const Option& option : options_) {
    text.append(".TP\n");
    const std::string name = RoffEscaped(option.name);
    const std::string value = RoffEscaped(option.valueName);
    if (option.shortName != 0) {
      // .BR alternates bold and roman between its arguments, so the names come out bold and the
      // comma roman; the value switches to italic inline.
      text.append(".BR \\-").append(1, option.shortName).append(" \", \" ").append(name);
      if (!value.empty()) text.append(" \" \\fI").append(value).append("\\fR\"");
    } else if (!value.empty()) {
      text.append(".BI ").append(name).append(" \" ").append(value).append("\"");
    } else {
      text.append(".B ").append(name);
    }
    text.append("\n");
    // Help text is plain and gets escaped, whereas `manual` is already roff and is copied as it
    // stands, its default text included.
    text.append(option.manual.empty() ? SentenceOf(WithDefault(option.help, option.defaultText))
                                      : WithDefault(option.manual, option.defaultText));
    // roff recognises a request only at the start of a line, so the next ".TP" needs this newline.
    if (text.back() != '\n') text.push_back('\n');
  }
  return text;
}

}  // namespace krv::tools
