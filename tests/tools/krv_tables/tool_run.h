#ifndef KRV_TESTS_TOOLS_KRV_TABLES_TOOL_RUN_H_
#define KRV_TESTS_TOOLS_KRV_TABLES_TOOL_RUN_H_

#include <string>
#include <vector>

namespace krv::testing {

// What one run of the krv-tables program gave.
struct ToolRun {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
  // Both streams, for failure messages.
  std::string Transcript() const;
};

// Runs the built krv-tables with `args` (each passed as one word, no shell
// expansion) and waits for it. `environment` entries ("NAME=value") are set
// for the program only.
ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& environment = {});

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace krv::testing

#endif  // KRV_TESTS_TOOLS_KRV_TABLES_TOOL_RUN_H_
