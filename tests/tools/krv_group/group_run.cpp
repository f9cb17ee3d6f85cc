/*
 * Runs programs as child processes and hands back their exit status and output as text, with
 * helpers that prepare tables and take results apart. RunKrvGroup puts the program's path before
 * the arguments and passes them to RunProgram, which connects the three standard streams to files
 * in a scratch directory and reads the output back once the child has ended. DirectResponse starts
 * no process: it calls the plug-in's export inside the test process.
 */
#include "group_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/export_call.h"
#include "processor_krv.h"

extern char** environ;

namespace krv::testing {

namespace {

const std::string kSourceDir = KRV_SOURCE_DIR;

// The posix_spawn functions return an error number instead of setting errno, so a result other
// than 0 is a failure.
void Check(int result, const char* what) {
  if (result != 0) throw std::runtime_error(std::string("cannot run a program: ") + what);
}

}  // namespace

GroupRun RunKrvGroup(const std::vector<std::string>& arguments, std::string_view input) {
  std::vector<std::string> words{KRV_GROUP_PROGRAM};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return RunProgram(words, input);
}

GroupRun RunProgram(std::vector<std::string> words, std::string_view input) {
  TableDirectory scratch;
  const std::string inPath = scratch.path() + "stdin";
  const std::string outPath = scratch.path() + "stdout";
  const std::string errPath = scratch.path() + "stderr";
  scratch.WriteRaw("stdin", input);

  // posix_spawn wants writable char pointers that end with a null one. They point into `words`,
  // which must not change before the spawn.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  Check(posix_spawn_file_actions_init(&actions), "file actions");
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // Destroyed before the result is checked, so that a throw does not leak the actions.
  posix_spawn_file_actions_destroy(&actions);
  Check(spawned, argv[0]);

  int status = 0;
  // A signal can interrupt the wait while the child still runs; only then is it tried again.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for a program");
  }
  GroupRun run;
  // Death by signal is given as 128 plus the signal's number, as shells do: SIGABRT (6) gives 134,
  // so a crash cannot pass for status 0.
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  return run;
}

void WriteDemoTables(const TableDirectory& directory) {
  for (const char* name : {"Lists", "RuleDefs", "ServiceLineToNPoC", "ServiceLineToOutputCode",
                           "TriggerAndRulesToHrg", "ValidationLists"}) {
    directory.Write(std::string(name) + ".csv.enc", ReadFile("data/demo/" + std::string(name) + ".csv"));
  }
}

std::string ReadFile(const std::string& path) {
  const std::string full = path.starts_with("/") ? path : kSourceDir + "/" + path;
  std::ifstream in(full, std::ios::binary);
  if (!in) {
    // The failure is recorded without ending the test, and the caller goes on with an empty text.
    ADD_FAILURE() << "cannot read " << full;
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    // An empty line is kept and a carriage return stays in its line: "a\n\nb" gives "a", "" and
    // "b".
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::vector<std::string>> ParseCsv(std::string_view text) {
  std::vector<std::vector<std::string>> records;
  // A record always holds at least one cell, so that record.back() is valid from the first
  // character on.
  std::vector<std::string> record{std::string()};
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one, so "a""b" in quotes reads as a"b; a lone
      // quote ends the quoting.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        record.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        record.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.emplace_back();
    } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') ++i;
      records.push_back(std::move(record));
      record.assign(1, std::string());
    } else {
      record.back() += c;
    }
  }
  // Keeps a last record that has no line end, while a final line feed adds no empty record.
  if (record.size() > 1 || !record.front().empty()) records.push_back(std::move(record));
  return records;
}

std::string DirectResponse(const std::string& request) {
  host::ExportCall call(&CS_Process, size_t{1} << 16, size_t{1} << 24);
  try {
    const host::ExportCall::Answer answer = call.Process(request.c_str());
    // The response is copied into a string before `call` goes out of scope.
    if (answer.refusedLength == 0) return std::string(answer.response);
    ADD_FAILURE() << "the direct call gave no complete response (" << answer.refusedLength << " bytes)";
  } catch (const host::ExportCall::NoAnswer& error) {
    ADD_FAILURE() << "the direct call gave no complete response (" << error.what() << ")";
  }
  return {};
}

}  // namespace krv::testing
