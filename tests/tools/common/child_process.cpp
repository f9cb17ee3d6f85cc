/*
 * Runs a program as a child process and collects its exit status and output for a test. The
 * constructor makes a scratch folder, forks, points the child's three standard streams at files
 * and executes the program. Wait reaps the child and reads the output files back; the destructor
 * kills a child that was not waited for and deletes the folder. The process id ties these
 * together: it is positive while the child is unreaped and -1 after Wait. Output goes to files,
 * not pipes, so a child that writes a lot does not block on its reader.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace krv::testing {

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options) {
  std::string pattern = (std::filesystem::temp_directory_path() / "krv-child-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the pattern must be writable and afterwards holds the
  // folder's real name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a scratch folder");
  scratch_ = pattern;
  // Another user must be able to write its streams.
  ::chmod(scratch_.c_str(), 0777);
  const std::string out = scratch_ + "/stdout", err = scratch_ + "/stderr";
  const std::string input = options.standardInput.empty() ? scratch_ + "/stdin" : options.standardInput;
  // An empty input file is made in every case, so a child without a given input meets the end of
  // its input at once.
  std::ofstream(scratch_ + "/stdin").flush();
  std::vector<char*> words;
  // execv wants writable, null-terminated words. They are built before the fork, since allocating
  // memory in the child is not async-signal-safe.
  std::vector<std::string> copies = argv;
  for (std::string& word : copies) words.push_back(word.data());
  words.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot fork");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    const int in = ::open(input.c_str(), O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // The child reports its own set-up failures as exit statuses: 126 for a stream, 125 for the
    // user change and 127 for the exec.
    if (in < 0 || o < 0 || e < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::close(in);
    ::close(o);
    ::close(e);
    // An ignored signal stays ignored across exec, while a handler would be reset.
    if (options.ignoredSignal) ::signal(*options.ignoredSignal, SIG_IGN);
    if (options.user) {
      // The group goes first, because after setuid the process may no longer have the right to
      // change it.
      if (::setgid(*options.user) != 0 || ::setuid(*options.user) != 0) ::_exit(125);
    }
    ::execv(words[0], words.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(scratch_, ignored);
}

void ChildProcess::Signal(int signal) const {
  // Never kill(-1, ...): that would signal every process of the user.
  if (pid_ > 0) ::kill(pid_, signal);
}

bool ChildProcess::HoldsOpen(const std::string& path) const {
  std::error_code error;
  const fs::path wanted = fs::weakly_canonical(path, error);
  // The links under /proc show the files the child has open. If the folder cannot be read, as
  // after Wait, the loop is empty and the answer is false.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
    std::error_code unreadable;
    if (fs::read_symlink(entry.path(), unreadable) == wanted) return true;
  }
  return false;
}

ChildProcess::Result ChildProcess::Wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for the child");
  }
  // The system may reuse the id once the child is reaped, so neither Signal nor the destructor may
  // use it again.
  pid_ = -1;
  Result result;
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.out = ReadAll(scratch_ + "/stdout");
  result.err = ReadAll(scratch_ + "/stderr");
  return result;
}

std::string ChildProcess::Result::Describe() const {
  return (exited ? "exit status " + std::to_string(status) : "ended by signal " + std::to_string(signal)) +
         "\n--- standard error:\n" + err;
}

ChildProcess::Result RunToEnd(const std::vector<std::string>& argv, const ChildProcess::Options& options) {
  ChildProcess child(argv, options);
  return child.Wait();
}

bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look counts a condition that came true during the final sleep.
  return condition();
}

}  // namespace krv::testing
