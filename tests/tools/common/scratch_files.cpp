/*
 * Reads and writes whole files in binary mode and lists a folder by name, so that tests can
 * compare exact bytes and leftovers.
 */
#include "scratch_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace krv::testing {

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order, and callers compare the result with literal lists.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace krv::testing
