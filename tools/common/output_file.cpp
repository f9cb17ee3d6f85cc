#include "output_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "temporary_cleanup.h"
#include "tool_error.h"
#include "write_all.h"

namespace krv::tools {

namespace {

constexpr size_t kBufferSize = size_t{1} << 20;

int ConnectSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  for (int type : {SOCK_STREAM, SOCK_SEQPACKET, SOCK_DGRAM}) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    const int error = errno;
    ::close(fd);
    if (error != EPROTOTYPE) {
      errno = error;
      return -1;
    }
  }
  return -1;
}

// The temporary takes the old file's owner and group where the process may
// give them (ownership first: a change of owner clears set-id bits), then
// its permission bits.
void TakeOverAttributes(int fd, const std::string& target) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
    ::fchmod(fd, OutputPath::NewFileMode());
    return;
  }
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  ::fchmod(fd, old.st_mode & 07777);
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Durability of the rename only; the file's own bytes were synced.
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

OutputFile::OutputFile(const std::string& path) {
  buffer_.reserve(kBufferSize);
  if (path == "-") {
    name_ = "<stdout>";
    fd_ = STDOUT_FILENO;
    return;
  }
  name_ = path;
  const OutputPath target(path);
  switch (target.kind()) {
    case OutputPath::Kind::kDirectory:
      Fail("cannot write", EISDIR);
    case OutputPath::Kind::kDirect:
      OpenDirect(target);
      return;
    case OutputPath::Kind::kRegular:
      if (::access(target.resolved().c_str(), W_OK) != 0) Fail("cannot write", errno);
      break;
    case OutputPath::Kind::kMissing:
      break;
  }
  resolved_ = target.resolved();
  temporary_ = std::make_unique<std::string>();
  {
    // A signal between creating and tracking would leave the temporary.
    TemporaryCleanup::Blocker blocker;
    fd_ = target.CreateTemporary(/*directory=*/false, temporary_.get());
    ownsFd_ = true;
    TemporaryCleanup::Track(temporary_->c_str());
  }
  target.RemoveStaleTemporaries();
}

void OutputFile::OpenDirect(const OutputPath& path) {
  const bool socket = path.status() && S_ISSOCK(path.status()->st_mode);
  fd_ = socket ? ConnectSocket(path.resolved())
               : ::open(path.resolved().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) Fail("cannot open", errno);
  ownsFd_ = true;
}

OutputFile::~OutputFile() {
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
  if (temporary_ && !committed_) {
    ::unlink(temporary_->c_str());
    TemporaryCleanup::Untrack(temporary_->c_str());
  }
}

void OutputFile::Write(std::string_view bytes) {
  if (bytes.size() >= kBufferSize) {
    Flush();
    if (!WriteAll(fd_, bytes)) Fail("cannot write", errno);
    return;
  }
  if (buffer_.size() + bytes.size() > kBufferSize) Flush();
  buffer_.append(bytes);
}

void OutputFile::Flush() {
  if (buffer_.empty()) return;
  if (!WriteAll(fd_, buffer_)) Fail("cannot write", errno);
  buffer_.clear();
}

void OutputFile::Commit() {
  Flush();
  if (!temporary_) {
    committed_ = true;
    return;
  }
  TakeOverAttributes(fd_, resolved_);
  if (::fsync(fd_) != 0) Fail("cannot write", errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) Fail("cannot write", errno);
  // Something other than a file may have appeared meanwhile; never replace it.
  struct stat now {};
  if (::lstat(resolved_.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) {
    Fail("cannot replace", S_ISDIR(now.st_mode) ? EISDIR : EEXIST);
  }
  if (std::rename(temporary_->c_str(), resolved_.c_str()) != 0) Fail("cannot replace", errno);
  committed_ = true;
  TemporaryCleanup::Untrack(temporary_->c_str());
  SyncFolder(OutputPath(resolved_).folder());
}

void OutputFile::WriteWhole(const std::string& path, std::string_view bytes) {
  OutputFile file(path);
  file.Write(bytes);
  file.Commit();
}

bool OutputFile::SameTarget(const std::string& a, const std::string& b) {
  if (a == "-" && b == "-") return true;
  struct stat first {}, second {};
  auto identity = [](const std::string& path, struct stat* status) {
    if (path == "-") return ::fstat(STDOUT_FILENO, status) == 0 && S_ISREG(status->st_mode);
    return ::stat(path.c_str(), status) == 0;
  };
  const bool firstExists = identity(a, &first);
  const bool secondExists = identity(b, &second);
  if (firstExists && secondExists) return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  if (firstExists || secondExists || a == "-" || b == "-") return false;
  // Neither exists yet: compare where they would be created.
  std::error_code error;
  const auto place = [&](const std::string& path) {
    return std::filesystem::weakly_canonical(std::filesystem::absolute(OutputPath(path).resolved()), error);
  };
  return place(a) == place(b);
}

void OutputFile::Fail(const char* what, int error) const {
  throw ToolError(std::string(what) + " \"" + name_ + "\": " + std::strerror(error != 0 ? error : EIO));
}

}  // namespace krv::tools
