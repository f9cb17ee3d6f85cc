#include "util/input_file.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <io.h>
#include <share.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace krv {

namespace {

// The C library's text for an errno value ("Permission denied").
std::string SystemReason(int code) {
  char text[256] = "";
#if defined(_WIN32)
  if (strerror_s(text, sizeof text, code) != 0) text[0] = '\0';
  const char* reason = text;
#else
  // The GNU form: returns either `text` or a constant.
  const char* reason = strerror_r(code, text, sizeof text);
#endif
  if (reason == nullptr || reason[0] == '\0') return "system error " + std::to_string(code);
  return reason;
}

std::string NotRegular(const char* what) { return std::string("not a regular file (") + what + ")"; }

}  // namespace

#if defined(_WIN32)

std::unique_ptr<InputFile> InputFile::Open(const std::string& path, std::string* error) {
  if (path.find('\0') != std::string::npos) {
    *error = "the path holds a NUL byte";
    return nullptr;
  }
  // A directory cannot be opened as a file at all; say what it is rather than
  // the "Permission denied" the open would give.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *error = NotRegular("a directory");
    return nullptr;
  }
  errno = 0;
  std::FILE* file = _fsopen(path.c_str(), "rb", _SH_DENYNO);
  if (file == nullptr) {
    *error = SystemReason(errno);
    return nullptr;
  }
  // Opening a pipe or a device does not wait; reading it would.
  const DWORD type = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
  if (type != FILE_TYPE_DISK) {
    std::fclose(file);
    *error = NotRegular(type == FILE_TYPE_PIPE ? "a pipe or FIFO"
                        : type == FILE_TYPE_CHAR ? "a character device"
                                                 : "of an unknown kind");
    return nullptr;
  }
  return std::unique_ptr<InputFile>(new InputFile(file));
}

InputFile::~InputFile() { std::fclose(file_); }

size_t InputFile::Read(char* buffer, size_t n, std::string* error) {
  errno = 0;
  const size_t got = std::fread(buffer, 1, n, file_);
  if (got < n && std::ferror(file_)) *error = errno != 0 ? SystemReason(errno) : "read error";
  return got;
}

#else

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

}  // namespace

std::unique_ptr<InputFile> InputFile::Open(const std::string& path, std::string* error) {
  if (path.find('\0') != std::string::npos) {
    *error = "the path holds a NUL byte";
    return nullptr;
  }
  // Without O_NONBLOCK, opening a FIFO waits for a writer, possibly forever;
  // with it the open returns at once and the check below refuses the FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Some kinds refuse the open itself (a socket: "No such device or
    // address"); saying what the path is explains more than that.
    const int reason = errno;
    struct stat info;
    *error = ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) ? NotRegular(KindOf(info.st_mode))
                                                                         : SystemReason(reason);
    return nullptr;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    *error = SystemReason(errno);
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = NotRegular(KindOf(info.st_mode));
    ::close(fd);
    return nullptr;
  }
  // A regular file never blocks, but reads should not see the flag either.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::unique_ptr<InputFile>(new InputFile(fd));
}

InputFile::~InputFile() { ::close(fd_); }

size_t InputFile::Read(char* buffer, size_t n, std::string* error) {
  size_t total = 0;
  while (total < n) {
    const ssize_t got = ::read(fd_, buffer + total, n - total);
    if (got > 0) {
      total += static_cast<size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      *error = SystemReason(errno);
      break;
    }
  }
  return total;
}

#endif

std::unique_ptr<ByteSource> OpenInputFile(const std::string& path, std::string* error) {
  return InputFile::Open(path, error);
}

size_t MemorySource::Read(char* buffer, size_t n, std::string*) {
  size_t available = data_.size() - offset_;
  if (n > available) n = available;
  if (n > 0) std::memcpy(buffer, data_.data() + offset_, n);
  offset_ += n;
  return n;
}

}  // namespace krv
