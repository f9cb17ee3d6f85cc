#ifndef KRV_TOOLS_COMMON_OUTPUT_FILE_H_
#define KRV_TOOLS_COMMON_OUTPUT_FILE_H_

#include <memory>
#include <string>
#include <string_view>

#include "output_path.h"

namespace krv::tools {

// Where a tool's results go, written so that nothing the user pointed the
// tool at is ever destroyed:
//  - "-" is standard output, written directly.
//  - A regular file, or a name where nothing is yet, is written as a
//    temporary beside it (OutputPath) and renamed over it by Commit, after
//    the bytes are on disk and the temporary has the old file's permission
//    bits and, where the process may set them, its owner and group (a new
//    file: 0666 less the umask; the temporary itself is private until then).
//    Until Commit the old file is intact; a run that fails or is ended by a
//    signal removes its temporary (TemporaryCleanup), and the next run to
//    the same target removes one that SIGKILL left. The temporary's bytes
//    are sent to the disk as they are written, without waiting for them, so
//    that Commit's sync finds little left to do and a large output costs
//    little time after its last byte.
//  - A symbolic link is followed and its target written as above; the link
//    stays a link.
//  - A device, a FIFO or a socket is written in place and never replaced
//    (a FIFO's open waits for a reader, as a shell's redirection does).
//  - A directory is refused.
// Every failure throws ToolError naming the path as given. Not thread-safe.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  // Removes the temporary unless Commit succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(std::string_view bytes);
  // Writes out what is buffered and, for a replaced file, moves it into
  // place. Write must not be called afterwards.
  void Commit();

  // The path as given, or "<stdout>".
  const std::string& name() const { return name_; }

  // Writes `bytes` to `path` in one go ("-": standard output).
  static void WriteWhole(const std::string& path, std::string_view bytes);

  // True when outputs `a` and `b` would land in one file: both "-", one
  // "-" and the other the file standard output already writes to, or two
  // spellings (links, "./", "..") of one target.
  static bool SameTarget(const std::string& a, const std::string& b);

 private:
  void Flush();
  // Writes `bytes` out now; a temporary's bytes start on their way to the disk.
  void WriteOut(std::string_view bytes);
  void OpenDirect(const OutputPath& path);
  [[noreturn]] void Fail(const char* what, int error) const;

  std::string name_;
  std::string resolved_;
  std::unique_ptr<std::string> temporary_;  // tracked by TemporaryCleanup: its address must not move
  int fd_ = -1;
  bool ownsFd_ = false;
  bool committed_ = false;
  std::string buffer_;
  uint64_t writtenOut_ = 0;   // bytes written to fd_
  uint64_t writingBack_ = 0;  // of those, the prefix whose write-back was started
};

}  // namespace krv::tools

#endif  // KRV_TOOLS_COMMON_OUTPUT_FILE_H_
