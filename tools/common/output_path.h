#ifndef KRV_TOOLS_COMMON_OUTPUT_PATH_H_
#define KRV_TOOLS_COMMON_OUTPUT_PATH_H_

#include <sys/stat.h>

#include <optional>
#include <string>

namespace krv::tools {

// What an output path names once symbolic links are followed, and the
// temporaries that are written beside it. Every failure throws ToolError
// naming the path as given.
//
// A temporary of target "DIR/NAME" is "DIR/.NAME.krv-partial-PID[-N]". Its
// writer marks it as in use for as long as it is (an exclusive flock on
// Linux), so a temporary that nobody marks and whose process is gone (or, on
// Linux, that is older than a minute, in case the process id was reused) is
// the remains of a run ended by SIGKILL, and RemoveStaleTemporaries removes
// it (see platform::RemoveIfAbandoned). On Windows "DIR" may also be
// separated by '\'.
class OutputPath {
 public:
  enum class Kind {
    kMissing,    // nothing there yet (also the target of a dangling link)
    kRegular,    // a regular file, to be replaced through a temporary
    kDirectory,  // a directory
    kDirect,     // a device, FIFO or socket (or a standard stream): written in place
  };

  explicit OutputPath(std::string given);

  const std::string& given() const { return given_; }
  // The path the bytes end up at: `given` with every symbolic link followed.
  const std::string& resolved() const { return resolved_; }
  Kind kind() const { return kind_; }
  // The status of `resolved` when it exists.
  const std::optional<struct stat>& status() const { return status_; }
  // The folder of `resolved` ("." for a bare name).
  std::string folder() const;

  // A fresh temporary beside the target: creates it (a regular file with
  // mode 0600, or a folder with mode 0700), marks it as in use and returns
  // its open descriptor, with its path in *path (a folder's descriptor is -1
  // on Windows, where folders have none).
  int CreateTemporary(bool directory, std::string* path) const;

  // Removes the stale temporaries of this target (files or folders); quietly
  // leaves what it cannot remove.
  void RemoveStaleTemporaries() const;

 private:
  std::string TemporaryPrefix() const;

  std::string given_;
  std::string resolved_;
  Kind kind_ = Kind::kMissing;
  std::optional<struct stat> status_;
};

}  // namespace krv::tools

#endif  // KRV_TOOLS_COMMON_OUTPUT_PATH_H_
