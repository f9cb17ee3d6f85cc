/*
 * Runs a command-line program through the shell and collects its exit status and both output
 * streams. popen gives a pipe for standard output alone, so RunTool sends standard error to a file
 * in a scratch directory and reads it after pclose has waited for the command.
 */
#include "tool_run.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/table_fixture.h"

namespace krv::testing {

namespace {

std::string ShellWord(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      // A single quote cannot stand inside single quotes, so this closes them, adds an escaped
      // quote and reopens them: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

std::string ToolRun::Transcript() const {
  return "exit status " + std::to_string(status) + "\n--- standard output:\n" + out +
         "--- standard error:\n" + err;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
  TableDirectory scratch;
  const std::string errPath = scratch.path() + "stderr";
  std::string command;
  for (const std::string& setting : environment) {
    size_t equals = setting.find('=');
    // The name and its = stay unquoted, or the shell would not see an assignment: A=b c becomes
    // A='b c'.
    command += setting.substr(0, equals + 1) + ShellWord(setting.substr(equals + 1)) + " ";
  }
  command += ShellWord(KRV_TABLES_PROGRAM);
  for (const std::string& arg : args) command += " " + ShellWord(arg);
  command += " 2>" + ShellWord(errPath);

  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  ToolRun run;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = ReadFile(errPath);
  return run;
}

}  // namespace krv::testing
