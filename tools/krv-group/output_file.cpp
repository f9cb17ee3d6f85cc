#include "output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "tool_error.h"

namespace krv::group {

namespace {

constexpr size_t kBufferSize = 1 << 20;

// The temporary files in use, so that an interrupted run (Ctrl-C, kill)
// removes them too instead of leaving partial files behind. A run has at
// most two: the results and the summary.
std::array<std::atomic<const char*>, 4> temporaries{};

extern "C" void RemoveTemporariesAndDie(int signal) {
  for (std::atomic<const char*>& slot : temporaries) {
    if (const char* path = slot.load()) ::unlink(path);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void Track(const char* path) {
  static const bool installed = [] {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, RemoveTemporariesAndDie);
    return true;
  }();
  (void)installed;
  for (std::atomic<const char*>& slot : temporaries) {
    const char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, path)) return;
  }
}

void Untrack(const char* path) {
  for (std::atomic<const char*>& slot : temporaries) {
    const char* expected = path;
    slot.compare_exchange_strong(expected, nullptr);
  }
}

// Creates a new file next to `path` that no one else uses; the mode is the
// usual 0666 less the umask, as the final file would have had.
int CreateTemporary(const std::string& path, std::string* temporary) {
  const std::string stem = path + ".partial-" + std::to_string(::getpid());
  for (int attempt = 0;; ++attempt) {
    *temporary = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
    int fd = ::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST || attempt == 100) return fd;
  }
}

}  // namespace

OutputFile::OutputFile(const std::string& path) {
  if (path == "-") {
    name_ = "<stdout>";
    file_ = stdout;
    return;
  }
  name_ = path;
  int fd = CreateTemporary(path, &temporary_);
  if (fd < 0) Fail("cannot create", errno);
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    int error = errno;
    ::close(fd);
    ::unlink(temporary_.c_str());
    Fail("cannot create", error);
  }
  std::setvbuf(file_, nullptr, _IOFBF, kBufferSize);
  Track(temporary_.c_str());
}

OutputFile::~OutputFile() {
  if (committed_ || temporary_.empty()) return;
  if (file_ != nullptr) std::fclose(file_);
  ::unlink(temporary_.c_str());
  Untrack(temporary_.c_str());
}

void OutputFile::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) Fail("cannot write", errno);
}

void OutputFile::Commit() {
  if (std::fflush(file_) != 0 || std::ferror(file_)) Fail("cannot write", errno);
  if (temporary_.empty()) {
    committed_ = true;
    return;
  }
  std::FILE* file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0) Fail("cannot write", errno);
  if (std::rename(temporary_.c_str(), name_.c_str()) != 0) Fail("cannot replace", errno);
  Untrack(temporary_.c_str());
  committed_ = true;
}

void OutputFile::Fail(const char* what, int error) const {
  // A stream can fail without setting errno; say something true then.
  throw ToolError(std::string(what) + " \"" + name_ + "\": " + std::strerror(error != 0 ? error : EIO));
}

}  // namespace krv::group
