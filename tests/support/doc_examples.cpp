/*
 * Reads worked examples out of a Markdown document and turns them into table sources, requests and
 * expected outputs. ReadDocExamples splits the document into fenced blocks, files each one through
 * AddBlock into the base set or a named example, and then checks every example as a whole.
 * Mistakes in the markup are collected in the result's problems and reading goes on, so a caller
 * has to look at that list before relying on the examples. ExampleTableSet then joins the base
 * rows and an example's own rows.
 */
#include "support/doc_examples.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string_view>

namespace krv::testing {

namespace {

// The names that file= accepts, and the keys of every set that ExampleTableSet returns.
constexpr std::array<std::string_view, 6> kSourceFiles = {
    "ValidationLists.csv",  "Lists.csv",         "RuleDefs.csv",
    "TriggerAndRulesToHrg.csv", "ServiceLineToNPoC.csv", "ServiceLineToOutputCode.csv",
};

// How the carriage return is shown in the document.
constexpr std::string_view kCarriageReturnSign = "\xE2\x90\x8D";  // U+240D

// One fenced block as written, with carriage return signs still in its lines; BlockText and
// BlockLines replace them.
struct Block {
  int line = 0;  // of the opening fence
  size_t indent = 0;  // of the opening fence, taken off every line of the block
  std::string language;
  // A key given twice keeps its last value.
  std::map<std::string, std::string> attributes;  // key=value words
  std::set<std::string> flags;                    // the other words
  std::vector<std::string> lines;
};

// Splits at whitespace and knows no quotes, so an attribute value cannot contain a space.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// The search goes on after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The fenced blocks of the document: a fence is a line that starts with
// three backticks, after any indentation (a block in a list item is
// indented), and the block ends at the next such line.
std::vector<Block> FencedBlocks(std::istream& in, std::vector<std::string>* problems,
                                const std::string& name) {
  std::vector<Block> blocks;
  std::string text;
  int number = 0;
  bool open = false;
  while (std::getline(in, text)) {
    ++number;
    // A blank line has no first non-space character, and the minimum turns that into an empty view
    // instead of an out-of-range substr. Only spaces count as indentation, not tabs.
    const std::string_view fence = std::string_view(text).substr(std::min(text.find_first_not_of(' '), text.size()));
    if (!fence.starts_with("```")) {
      if (open) {
        // Takes off no more than the line has: under a fence indented by 3, a line with 5 spaces
        // keeps 2 and a line with 1 space keeps none. For a blank line the fence's indent is used,
        // cut to the line's length below.
        const size_t strip = std::min(blocks.back().indent, text.find_first_not_of(' '));
        blocks.back().lines.push_back(text.substr(std::min(strip, text.size())));
      }
      continue;
    }
    // Words after a closing fence are ignored.
    if (open) {
      open = false;
      continue;
    }
    open = true;
    Block& block = blocks.emplace_back();
    block.line = number;
    // The fence is the tail of the line, so the difference in length is the number of leading
    // spaces.
    block.indent = text.size() - fence.size();
    std::vector<std::string> words = Words(fence.substr(3));
    for (size_t i = 0; i < words.size(); ++i) {
      size_t equals = words[i].find('=');
      // "json example=a request" gives the language json, the attribute example=a and the flag
      // request. A first word without an equals sign is taken as the language even if it is a
      // flag's name, so flags need a language or an attribute before them.
      if (i == 0 && equals == std::string::npos) {
        block.language = words[i];
      } else if (equals == std::string::npos) {
        block.flags.insert(words[i]);
      } else {
        block.attributes[words[i].substr(0, equals)] = words[i].substr(equals + 1);
      }
    }
  }
  // The unclosed block stays in the result with the lines read so far.
  if (open) problems->push_back(name + ":" + std::to_string(blocks.back().line) + ": block is never closed");
  return blocks;
}

// Lines "a" and "b" give "a\nb\n", or "a\nb" with the flag unterminated. An empty block gives an
// empty text either way.
std::string BlockText(const Block& block) {
  std::string text;
  for (const std::string& line : block.lines) text += line + "\n";
  if (block.flags.contains("unterminated") && !text.empty()) text.pop_back();
  return ReplaceAll(std::move(text), kCarriageReturnSign, "\r");
}

// Empty lines are dropped, so they can set requests apart without counting as one. A line of
// spaces left after the indent is removed does count.
std::vector<std::string> BlockLines(const Block& block) {
  std::vector<std::string> lines;
  for (const std::string& line : block.lines) {
    if (!line.empty()) lines.push_back(ReplaceAll(line, kCarriageReturnSign, "\r"));
  }
  return lines;
}

// Files one block into its example; false with a problem when the block's
// markup is not understood.
bool AddBlock(const Block& block, DocExample& example, std::string* problem) {
  // A misspelt word would otherwise change the example quietly (a "whole"
  // file appended to the base set's, say).
  static const std::set<std::string> kFlags = {"request", "response", "check", "refused", "whole",
                                              "unterminated", "coverage"};
  static const std::set<std::string> kAttributes = {"example", "file", "exit"};
  for (const std::string& flag : block.flags) {
    if (!kFlags.contains(flag)) {
      *problem = "unknown word \"" + flag + "\" in the info string";
      return false;
    }
  }
  for (const auto& [name, value] : block.attributes) {
    if (!kAttributes.contains(name)) {
      *problem = "unknown attribute \"" + name + "\" in the info string";
      return false;
    }
  }
  auto file = block.attributes.find("file");
  const bool request = block.flags.contains("request");
  const bool response = block.flags.contains("response");
  const bool check = block.flags.contains("check");
  const bool refused = block.flags.contains("refused");
  const bool coverage = block.flags.contains("coverage");
  // Each bool adds 0 or 1. A block with file= and request sums to 2 and one with only example= to
  // 0, and both are refused. The flags whole and unterminated only modify a block and are not
  // counted.
  if ((file != block.attributes.end()) + request + response + check + refused + coverage != 1) {
    *problem = "an example block is exactly one of file=NAME, request, response, check, refused or coverage";
    return false;
  }
  if (file != block.attributes.end()) {
    if (std::find(kSourceFiles.begin(), kSourceFiles.end(), file->second) == kSourceFiles.end()) {
      *problem = "\"" + file->second + "\" is not one of the six table sources";
      return false;
    }
    if (example.files.contains(file->second)) {
      *problem = "the example gives " + file->second + " twice";
      return false;
    }
    example.files[file->second] = BlockText(block);
    if (block.flags.contains("whole")) example.wholeFiles.insert(file->second);
    return true;
  }
  if (request || response) {
    // Several request or response blocks of one example add up in document order, whereas a table
    // source may be given only once.
    std::vector<std::string>& into = request ? example.requests : example.responses;
    for (std::string& line : BlockLines(block)) into.push_back(std::move(line));
    return true;
  }
  if (coverage) {
    if (example.hasCoverage) {
      *problem = "the example has two coverage blocks";
      return false;
    }
    // Kept apart from the text, so that an empty coverage block still counts as given.
    example.hasCoverage = true;
    example.coverageOutput = BlockText(block);
    return true;
  }
  if (refused) {
    if (example.refused) {
      *problem = "the example has two refused blocks";
      return false;
    }
    example.refused = true;
    example.refusal = BlockText(block);
    return true;
  }
  // Only a check block gets this far, since the kinds above have returned.
  if (example.hasCheck) {
    *problem = "the example has two check blocks";
    return false;
  }
  auto exit = block.attributes.find("exit");
  if (exit == block.attributes.end() || exit->second.empty() ||
      exit->second.find_first_not_of("0123456789") != std::string::npos) {
    *problem = "a check block states its exit status as exit=N";
    return false;
  }
  // Set only once the exit status is accepted, so a check block without a valid one leaves the
  // example unchecked.
  example.hasCheck = true;
  example.checkOutput = BlockText(block);
  example.checkStatus = std::stoi(exit->second);
  return true;
}

}  // namespace

DocExamples ReadDocExamples(const std::string& path) {
  DocExamples result;
  // For a path without a slash, npos + 1 wraps to 0 and the whole path is the name.
  const std::string name = path.substr(path.find_last_of('/') + 1);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.problems.push_back("cannot read " + path);
    return result;
  }
  std::vector<Block> blocks = FencedBlocks(in, &result.problems, name);
  // Positions stay valid while the examples grow, where pointers to them might not.
  std::map<std::string, size_t> index;  // example name -> position in result.examples
  bool haveBase = false;
  for (const Block& block : blocks) {
    auto where = [&] { return name + ":" + std::to_string(block.line) + ": "; };
    auto example = block.attributes.find("example");
    if (example == block.attributes.end()) {
      // Blocks in other languages may stand in the document without belonging to an example.
      if (block.language == "csv" || block.language == "json") {
        result.problems.push_back(where() + "a " + block.language + " block that is no example's (add example=NAME)");
      }
      continue;
    }
    DocExample* target;
    if (example->second == "base") {
      target = &result.base;
      if (!haveBase) target->line = block.line;
      haveBase = true;
    } else {
      // The size before adding is the position the new example will get. Later blocks of the same
      // name find that entry, so an example's blocks need not be adjacent.
      auto [it, added] = index.try_emplace(example->second, result.examples.size());
      if (added) {
        result.examples.emplace_back();
        result.examples.back().name = example->second;
        result.examples.back().line = block.line;
      }
      target = &result.examples[it->second];
    }
    std::string problem;
    // A refused block is left out, but its example remains and still goes through the checks
    // below.
    if (!AddBlock(block, *target, &problem)) result.problems.push_back(where() + problem);
  }
  if (!haveBase) result.problems.push_back(name + ": no base set (blocks marked example=base)");
  if (!result.base.requests.empty() || result.base.hasCheck) {
    result.problems.push_back(name + ": the base set is rows only");
  }
  for (const DocExample& example : result.examples) {
    const std::string where = name + ":" + std::to_string(example.line) + ": example " + example.name + ": ";
    if (example.requests.size() != example.responses.size()) {
      result.problems.push_back(where + std::to_string(example.requests.size()) + " requests but " +
                                std::to_string(example.responses.size()) + " responses");
    }
    // Coverage does not count as a check, so an example with nothing but a coverage block gets
    // this problem and the next one.
    if (example.requests.empty() && !example.hasCheck && !example.refused) {
      result.problems.push_back(where + "nothing checks it (no request, check or refused block)");
    }
    if (example.hasCoverage && example.requests.empty()) {
      result.problems.push_back(where + "a coverage block needs the example's requests");
    }
    if (example.refused && !example.requests.empty()) {
      result.problems.push_back(where + "a refused set groups no requests");
    }
  }
  return result;
}

// The example's rows follow the base rows, unless the file is marked whole and replaces them. No
// newline is put between the two, so base text has to end with its own. A source that neither
// gives is still in the set, as an empty text.
std::map<std::string, std::string> ExampleTableSet(const DocExamples& examples, const DocExample& example) {
  std::map<std::string, std::string> set;
  for (std::string_view file : kSourceFiles) {
    const std::string name(file);
    auto own = example.files.find(name);
    auto base = examples.base.files.find(name);
    std::string text;
    if (!example.wholeFiles.contains(name) && base != examples.base.files.end()) text = base->second;
    if (own != example.files.end()) text += own->second;
    set[name] = std::move(text);
  }
  return set;
}

}  // namespace krv::testing
