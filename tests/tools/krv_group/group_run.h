#ifndef KRV_TESTS_TOOLS_KRV_GROUP_GROUP_RUN_H_
#define KRV_TESTS_TOOLS_KRV_GROUP_GROUP_RUN_H_

#include <string>
#include <string_view>
#include <vector>

#include "support/table_fixture.h"

namespace krv::testing {

// What one run of krv-group left behind.
struct GroupRun {
  int exitStatus = -1;
  std::string out;
  std::string err;
};

// Runs the real krv-group with `arguments`, feeding it `input` on standard
// input, and waits for it. Standard output and error are collected through
// files, so that neither can block the program.
GroupRun RunKrvGroup(const std::vector<std::string>& arguments, std::string_view input = {});
// The same for any program: `argv` starts with its path.
GroupRun RunProgram(std::vector<std::string> argv, std::string_view input = {});

// The demo table set of data/demo, encrypted into `directory`.
void WriteDemoTables(const TableDirectory& directory);

// The contents of a file of the source tree (path relative to its root) or
// of any absolute path; fails the test when it cannot be read.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// The lines of `text`, without their line feeds; no entry after a final
// line feed.
std::vector<std::string> Lines(std::string_view text);

// The records of a CSV text (quotes as in RFC 4180, LF or CRLF line ends),
// written independently of the program's own reader.
std::vector<std::vector<std::string>> ParseCsv(std::string_view text);

// The response that the plug-in gives for `request` when called directly,
// with a buffer large enough for anything. The plug-in of this process must
// have been prepared.
std::string DirectResponse(const std::string& request);

}  // namespace krv::testing

#endif  // KRV_TESTS_TOOLS_KRV_GROUP_GROUP_RUN_H_
