#ifndef KRV_TESTS_TOOLS_COMMON_CHILD_PROCESS_H_
#define KRV_TESTS_TOOLS_COMMON_CHILD_PROCESS_H_

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace krv::testing {

// One of our tools run as a real child process, so that tests can send it
// signals, let it inherit an ignored signal, or run it as another user.
// Standard output and error go to files in a private folder, read by Wait.
class ChildProcess {
 public:
  struct Options {
    std::string standardInput;         // opened read-only; empty: an empty file
    std::optional<int> ignoredSignal;         // set to SIG_IGN before exec, as nohup does
    std::optional<uid_t> user;                // run as this user and group (needs root)
  };

  ChildProcess(const std::vector<std::string>& argv, const Options& options);
  // Kills and reaps the child if Wait was not called.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Signal(int signal) const;
  // True while the child has `path` open (Linux: read from /proc).
  bool HoldsOpen(const std::string& path) const;

  struct Result {
    bool exited = false;  // else ended by `signal`
    int status = -1;
    int signal = 0;
    std::string out;
    std::string err;
    std::string Describe() const;
  };
  Result Wait();

 private:
  std::string scratch_;
  pid_t pid_ = -1;
};

// Runs `argv` to its end.
ChildProcess::Result RunToEnd(const std::vector<std::string>& argv, const ChildProcess::Options& options = {});

// Waits up to 20 s for `condition` to hold, polling; false if it never did.
bool WaitFor(const std::function<bool()>& condition);

}  // namespace krv::testing

#endif  // KRV_TESTS_TOOLS_COMMON_CHILD_PROCESS_H_
