/*
 * Implements the tools' file primitives directly on POSIX and Linux system calls, mostly as thin
 * wrappers that leave the failing call's errno for the caller. The one piece of state kept between
 * calls is the cached umask; everything else lives in descriptors and in the file system.
 * Temporaries are coordinated through flock: a run creates one, marks it through its open
 * descriptor, and a later run's cleanup removes only what it can lock itself. Replacing a file
 * safely takes several calls in order: create privately, take over attributes, sync the bytes,
 * rename, then sync the folder.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace krv::platform {

bool IsSeparator(char c) { return c == '/'; }

size_t LastSeparator(std::string_view path) { return path.rfind('/'); }

bool SameName(const std::string& a, const std::string& b) { return a == b; }

int OpenToRead(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int OpenToReadWithoutWaiting(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

// Clears only O_NONBLOCK and writes the other status flags back as they were.
void MakeBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

// Without O_CREAT or O_TRUNC, the path must already exist and is not emptied by the open.
int OpenToWriteInPlace(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC); }

int ConnectLocalSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating NUL: with Linux's 108-byte sun_path, 107
  // characters fit and 108 are refused.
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
    // EPROTOTYPE means the listener has another socket type, so the next one is tried: a datagram
    // listener refuses the first two and accepts the third. Any other error is final, and is saved
    // because close may change errno.
    if (error != EPROTOTYPE) {
      errno = error;
      return -1;
    }
  }
  return -1;
}

bool NamesStreamOrDevice(const std::string& path) {
  // Writing to these means writing to the stream, whatever file it is.
  return path == "/dev/stdout" || path == "/dev/stderr" || path.starts_with("/dev/fd/") ||
         path.starts_with("/proc/self/fd/");
}

bool IsSocket(const struct stat& status) { return S_ISSOCK(status.st_mode); }

bool IdentifyFile(const std::string& path, FileIdentity* identity) {
  struct stat status {};
  if (path == "-") {
    // Standard output has an identity only when redirected to a regular file; a pipe or terminal
    // gives false and leaves *identity untouched.
    if (::fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  } else if (::stat(path.c_str(), &status) != 0) {
    return false;
  }
  identity->volume = static_cast<unsigned long long>(status.st_dev);
  identity->file = static_cast<unsigned long long>(status.st_ino);
  return true;
}

int LinkStatus(const std::string& path, struct stat* status) { return ::lstat(path.c_str(), status); }

int ReadLink(const std::string& path, std::string* target) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return 0;
  // One byte more than the link's size, to see that it did not grow meanwhile.
  target->assign(static_cast<size_t>(status.st_size > 0 ? status.st_size : 256) + 1, '\0');
  const ssize_t length = ::readlink(path.c_str(), target->data(), target->size());
  if (length < 0) return -1;
  // readlink cuts off silently, so a full buffer counts as truncated. A link of size 11 gets 12
  // bytes: a length of 11 passes, 12 fails. Links that report size 0 get 257 bytes.
  if (static_cast<size_t>(length) >= target->size()) {
    errno = ENAMETOOLONG;
    return -1;
  }
  target->resize(static_cast<size_t>(length));
  return 1;
}

int CreatePrivateFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool CreatePrivateFolder(const std::string& path, int* fd) {
  if (::mkdir(path.c_str(), 0700) != 0) return false;
  *fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (*fd >= 0) return true;
  // rmdir may overwrite errno, and the caller needs the reason the open failed.
  const int error = errno;
  ::rmdir(path.c_str());
  errno = error;
  return false;
}

void MarkInUse(int fd) {
  // The lock belongs to the open file, so the mark lasts only while the descriptor, or a duplicate
  // of it, stays open; the kernel drops it when the process ends, even by a crash.
  if (fd >= 0) ::flock(fd, LOCK_EX);
}

namespace {

bool ProcessIsGone(long pid) {
  // Signal 0 only probes. EPERM means the process exists under another user, so only ESRCH counts
  // as gone; zero and negative ids would address process groups.
  return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

void RemoveIfAbandoned(const std::string& path, long pid, std::time_t window) {
  // O_NOFOLLOW makes a symbolic link fail here, and O_NONBLOCK keeps a FIFO from stalling the
  // cleanup.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat status {};
  // The lock taken here is held through the removal, so that no other run
  // can take the temporary up meanwhile.
  const bool candidate = ::fstat(fd, &status) == 0 &&
                         (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) &&
                         (status.st_uid == ::geteuid() || ::geteuid() == 0) &&
                         ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (candidate && (ProcessIsGone(pid) || std::time(nullptr) - status.st_mtime > window)) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ::close(fd);
}

long ProcessId() { return static_cast<long>(::getpid()); }

void TakeOverAttributes(int fd, const std::string& like, mode_t fresh) {
  if (fd < 0) return;
  struct stat old {};
  if (::stat(like.c_str(), &old) != 0) {
    ::fchmod(fd, fresh);
    return;
  }
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    // When the owner may not be changed, the group alone is tried; an id of -1 leaves the owner as
    // it is.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  ::fchmod(fd, old.st_mode & 07777);
}

namespace {

// Read once: umask can only be read by setting it.
mode_t Umask() {
  static const mode_t mask = [] {
    // The mask is zero for a moment between the two calls, and a file another thread created then
    // would get unmasked permissions.
    const mode_t value = ::umask(0);
    ::umask(value);
    return value;
  }();
  return mask;
}

}  // namespace

// With a umask of 022 this gives 0644, and 0755 for folders.
mode_t NewFileMode() { return static_cast<mode_t>(0666 & ~Umask()); }
mode_t NewFolderMode() { return static_cast<mode_t>(0777 & ~Umask()); }

int SyncFile(int fd) { return ::fsync(fd); }

void StartWriteBack(int fd, uint64_t offset, uint64_t length) {
#if defined(__linux__)
  // Queues the pages for writing and returns; the final fsync still waits
  // for all of them and writes the metadata.
  (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

int RenameOver(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }

int ExchangePaths(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

int CarryOver(const std::string& from, const std::string& to) {
  struct stat status {};
  if (::lstat(from.c_str(), &status) != 0) return -1;
  if (S_ISREG(status.st_mode)) return ::link(from.c_str(), to.c_str());
  std::string target;
  // Anything that is neither a regular file nor a link makes ReadLink return 0 and ends here. The
  // link's text is copied unchanged, so a relative target resolves from the folder of the new
  // name.
  if (ReadLink(from, &target) != 1) return -1;
  return ::symlink(target.c_str(), to.c_str());
}

std::string MakeTemporaryFolder(const std::string& prefix) {
  std::string pattern = prefix + "XXXXXX";
  // mkdtemp replaces the six X characters in the string's own buffer, so the pattern becomes the
  // path of the new folder.
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

std::FILE* OpenTemporaryFile() { return std::tmpfile(); }

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

void UseBinaryStandardStreams() {}

}  // namespace krv::platform
