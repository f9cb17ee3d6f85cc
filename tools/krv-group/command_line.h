#ifndef KRV_TOOLS_KRV_GROUP_COMMAND_LINE_H_
#define KRV_TOOLS_KRV_GROUP_COMMAND_LINE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace krv::group {

// What the user asked for. Parse checks the options against each other, so
// that the commands can rely on a consistent set.
struct CommandLine {
  enum class Command { kGroup, kSchema, kHelp, kVersion };

  Command command = Command::kGroup;
  std::string tables;               // --tables, always set for kGroup and kSchema
  std::vector<std::string> inputs;  // empty: standard input
  std::string output = "-";         // -o
  unsigned threads = 0;             // --threads; 0 until Parse fills the default
  bool quiet = false;               // --quiet
  std::string summaryPath;          // --summary; empty: none
  bool csv = false;                 // --csv
  std::string mode;                 // --mode; empty: none
  size_t bufferSize = 0;            // --buffer-size; 0 until Parse fills the default
  uint64_t responseMemory = kDefaultResponseMemory;  // --response-memory
  size_t maxLine = kDefaultMaxLine;                  // --max-line
  uint64_t maxSpellRows = kDefaultMaxSpellRows;      // --max-spell-rows
  char delimiter = ',';             // --delimiter
  bool pretty = false;              // --pretty (schema)

  // What all threads' response buffers together may hold; each thread's
  // buffer grows to at most its share, and a response larger than that is
  // refused for its line alone.
  static constexpr uint64_t kDefaultResponseMemory = uint64_t{1} << 30;
  // The longest input line (JSON Lines) or CSV record that is read; a longer
  // one is skipped and reported.
  static constexpr uint64_t kDefaultMaxLine = uint64_t{256} << 20;
  // The most CSV rows one spell may have; a longer spell is not grouped.
  static constexpr uint64_t kDefaultMaxSpellRows = 10000;
  // More threads than this only cost memory and switching.
  static constexpr unsigned kMaximumThreads = 256;

  // The share of one thread's response buffer.
  size_t ResponseLimit() const { return static_cast<size_t>(responseMemory / threads); }

  // Reads argv. Throws tools::UsageError that says which argument is wrong.
  static CommandLine Parse(int argc, char** argv);

  // The text of --help.
  static const char* Help();
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_COMMAND_LINE_H_
