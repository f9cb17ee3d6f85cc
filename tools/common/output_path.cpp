#include "output_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string_view>

#include "tool_error.h"

namespace krv::tools {

namespace {

constexpr int kMaximumLinks = 40;
constexpr std::string_view kTemporaryMarker = ".krv-partial-";
// A temporary whose process id is alive but which nobody locks may be one
// that its writer is creating this instant; past this age it is not.
constexpr std::time_t kCreationWindowSeconds = 60;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw ToolError(what + " " + Quoted(path) + ": " + std::strerror(error));
}

// The names under which a program reaches its own standard streams: writing
// to them means writing to the stream, whatever file it is.
bool IsStandardStreamAlias(std::string_view path) {
  return path == "/dev/stdout" || path == "/dev/stderr" || path.starts_with("/dev/fd/") ||
         path.starts_with("/proc/self/fd/");
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows the symbolic links of the last component, to where a file would
// be created or replaced. The folders on the way are left to the kernel,
// which resolves them the same way when the file is opened.
std::string FollowLinks(const std::string& given) {
  std::string path = given;
  for (int followed = 0;; ++followed) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    if (followed == kMaximumLinks) Fail("cannot write", given, ELOOP);
    std::string target(static_cast<size_t>(status.st_size > 0 ? status.st_size : 256) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) Fail("cannot write", given, errno);
    target.resize(static_cast<size_t>(length));
    path = target.starts_with('/') || path.find('/') == std::string::npos
               ? target
               : FolderOf(path) + "/" + target;
  }
}

bool ProcessIsGone(long pid) {
  return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The process id in a temporary's name after the marker: "PID" or "PID-N".
bool ParseOwner(std::string_view rest, long* pid) {
  const char* end = rest.data() + rest.size();
  auto [next, error] = std::from_chars(rest.data(), end, *pid);
  if (error != std::errc() || next == rest.data()) return false;
  if (next == end) return true;
  if (*next != '-' || next + 1 == end) return false;
  long attempt = 0;
  auto [last, attemptError] = std::from_chars(next + 1, end, attempt);
  return attemptError == std::errc() && last == end;
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

}  // namespace

OutputPath::OutputPath(std::string given) : given_(std::move(given)) {
  struct stat status {};
  if (IsStandardStreamAlias(given_)) {
    resolved_ = given_;
    kind_ = Kind::kDirect;
    if (::stat(given_.c_str(), &status) == 0) status_ = status;
    return;
  }
  if (::stat(given_.c_str(), &status) == 0) {
    status_ = status;
    resolved_ = FollowLinks(given_);
    kind_ = S_ISDIR(status.st_mode)   ? Kind::kDirectory
            : S_ISREG(status.st_mode) ? Kind::kRegular
                                      : Kind::kDirect;
    return;
  }
  if (errno != ENOENT) Fail("cannot write", given_, errno);
  // Nothing there yet, or a link that points at nothing yet: the file is
  // created where the link points, and the link stays.
  resolved_ = FollowLinks(given_);
  kind_ = Kind::kMissing;
  if (resolved_.ends_with('/')) Fail("cannot write", given_, EISDIR);
}

std::string OutputPath::folder() const { return FolderOf(resolved_); }

std::string OutputPath::TemporaryPrefix() const {
  const size_t slash = resolved_.rfind('/');
  const std::string base = slash == std::string::npos ? resolved_ : resolved_.substr(slash + 1);
  const std::string folder = FolderOf(resolved_);
  return (folder == "/" ? "/" : folder + "/") + "." + base + std::string(kTemporaryMarker);
}

int OutputPath::CreateTemporary(bool directory, std::string* path) const {
  const std::string stem = TemporaryPrefix() + std::to_string(::getpid());
  for (int attempt = 0;; ++attempt) {
    *path = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
    int fd = -1;
    if (directory) {
      if (::mkdir(path->c_str(), 0700) == 0) {
        fd = ::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
          const int error = errno;
          ::rmdir(path->c_str());
          Fail("cannot write", given_, error);
        }
      }
    } else {
      fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd >= 0) {
      // Marks it as in use for RemoveStaleTemporaries of other runs.
      ::flock(fd, LOCK_EX);
      return fd;
    }
    if (errno != EEXIST || attempt == 1000) Fail("cannot write", given_, errno);
  }
}

void OutputPath::RemoveStaleTemporaries() const {
  const std::string prefix = TemporaryPrefix();
  const size_t slash = prefix.rfind('/');
  const std::string folder = prefix.substr(0, slash + 1);
  const std::string namePrefix = prefix.substr(slash + 1);
  std::unique_ptr<DIR, DirectoryCloser> listing(::opendir(folder.c_str()));
  if (!listing) return;
  const long self = static_cast<long>(::getpid());
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    long pid = 0;
    if (!name.starts_with(namePrefix) || !ParseOwner(name.substr(namePrefix.size()), &pid) || pid == self) {
      continue;
    }
    const std::string path = folder + std::string(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat status {};
    const bool candidate = ::fstat(fd, &status) == 0 &&
                           (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) &&
                           (status.st_uid == ::geteuid() || ::geteuid() == 0) &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool stale = candidate && (ProcessIsGone(pid) ||
                                      std::time(nullptr) - status.st_mtime > kCreationWindowSeconds);
    if (stale) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    ::close(fd);
  }
}

namespace {
// Read once, before any tool starts threads: umask can only be read by
// setting it.
mode_t Umask() {
  static const mode_t mask = [] {
    const mode_t value = ::umask(0);
    ::umask(value);
    return value;
  }();
  return mask;
}
}  // namespace

mode_t OutputPath::NewFileMode() { return static_cast<mode_t>(0666 & ~Umask()); }
mode_t OutputPath::NewFolderMode() { return static_cast<mode_t>(0777 & ~Umask()); }

}  // namespace krv::tools
