#ifndef KRV_TESTS_TOOLS_COMMON_SCRATCH_FILES_H_
#define KRV_TESTS_TOOLS_COMMON_SCRATCH_FILES_H_

#include <string>
#include <vector>

namespace krv::testing {

// The whole contents of `path` ("" when it cannot be read).
std::string ReadFileBytes(const std::string& path);
// Replaces the contents of `path` with `bytes`.
void WriteFileBytes(const std::string& path, const std::string& bytes);
// The names in `folder`, sorted: what a tool left behind is visible in them.
std::vector<std::string> FolderEntries(const std::string& folder);

}  // namespace krv::testing

#endif  // KRV_TESTS_TOOLS_COMMON_SCRATCH_FILES_H_
