/*
 * Cuts one input at its separators into a text per table file and writes the resulting set to a
 * directory.
 */
#include "fuzzed_table_set.h"

#include <algorithm>
#include <map>

namespace krv::fuzzing {

std::array<std::string, kTableFiles.size()> FuzzedTableTexts(std::string_view input) {
  // Built once: the fixture is the same for every input.
  static const std::map<std::string, std::string> fixture = testing::StandardTables();
  std::array<std::string, kTableFiles.size()> texts;
  size_t start = 0;
  for (size_t file = 0; file < kTableFiles.size(); ++file) {
    // The last piece sets start to size + 1, which sends later files to the fixture. An empty
    // input still gives the first file an empty text, and "a~" gives the second one.
    if (start > input.size()) {
      texts[file] = fixture.at(kTableFiles[file]);
      continue;
    }
    const size_t end = std::min(input.find(kTableSeparator, start), input.size());
    texts[file] = std::string(input.substr(start, end - start));
    start = end + 1;
  }
  return texts;
}

void WriteFuzzedTables(const testing::TableDirectory& directory, std::string_view input) {
  const auto texts = FuzzedTableTexts(input);
  for (size_t file = 0; file < kTableFiles.size(); ++file) directory.Write(kTableFiles[file], texts[file]);
}

}  // namespace krv::fuzzing
