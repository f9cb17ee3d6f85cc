/*
 * Reads a file or standard input as bytes through one block buffer. The unread bytes are buffer_
 * from next_ to end_, and consumed_ counts those that went by before the buffer's present content
 * or around it; Fill replaces the content once it is spent. ReadLine and Read share this state, so
 * they can be mixed, while SkipPrefix must come before both.
 */
#include "input_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/tool_error.h"
#include "platform/file_system.h"

namespace krv::host {

namespace {

constexpr size_t kBlockSize = 1 << 16;

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

tools::ToolError OpenError(const std::string& path, int error) {
  return tools::ToolError("cannot open " + Quoted(path) + ": " + std::strerror(error));
}

// Opens `path` for reading and refuses directories, whose open succeeds but
// whose first read would fail with a less helpful message.
int OpenForReading(const std::string& path, struct stat* status) {
  int fd = platform::OpenToRead(path);
  if (fd < 0) throw OpenError(path, errno);
  if (::fstat(fd, status) != 0) {
    // Saved first, as close may change errno.
    int error = errno;
    ::close(fd);
    throw OpenError(path, error);
  }
  if (S_ISDIR(status->st_mode)) {
    ::close(fd);
    throw OpenError(path, EISDIR);
  }
  return fd;
}

}  // namespace

InputStream::InputStream(const std::string& path) : buffer_(kBlockSize) {
  struct stat status {};
  if (path == "-") {
    name_ = "<stdin>";
    fd_ = 0;  // standard input
    // A failed fstat is no error here: mode 0 is no regular file, so size_ is just not set.
    if (::fstat(fd_, &status) != 0) status.st_mode = 0;
  } else {
    name_ = path;
    fd_ = OpenForReading(path, &status);
    ownsFd_ = true;
  }
  if (S_ISREG(status.st_mode)) size_ = static_cast<uint64_t>(status.st_size);
}

InputStream::~InputStream() {
  if (ownsFd_) ::close(fd_);
}

void InputStream::CheckReadable(const std::string& path) {
  if (path == "-") return;
  struct stat status {};
  ::close(OpenForReading(path, &status));
}

bool InputStream::Fill() {
  consumed_ += end_;
  next_ = 0;
  // Zeroed before the read, so that another Fill at the end of the input does not add the same
  // bytes to consumed_ again.
  end_ = 0;
  for (;;) {
    ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
    if (got > 0) {
      end_ = static_cast<size_t>(got);
      return true;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    throw tools::ToolError("cannot read " + Quoted(name_) + ": " + std::strerror(errno));
  }
}

size_t InputStream::Read(char* out, size_t size) {
  if (next_ < end_) {
    // May give less than asked: with 100 bytes buffered and a size of 4096 it returns 100. The
    // next call, with the buffer spent, reads straight into out.
    const size_t count = std::min(size, end_ - next_);
    std::memcpy(out, buffer_.data() + next_, count);
    next_ += count;
    return count;
  }
  for (;;) {
    const ssize_t got = ::read(fd_, out, size);
    if (got >= 0) {
      consumed_ += static_cast<uint64_t>(got);
      return static_cast<size_t>(got);
    }
    if (errno == EINTR) continue;
    throw tools::ToolError("cannot read " + Quoted(name_) + ": " + std::strerror(errno));
  }
}

bool InputStream::SkipPrefix(std::string_view prefix) {
  // A pipe may deliver the first bytes in pieces: read until the prefix can
  // be compared or the input ends.
  while (end_ < prefix.size()) {
    ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw tools::ToolError("cannot read " + Quoted(name_) + ": " + std::strerror(errno));
    }
    end_ += static_cast<size_t>(got);
  }
  // On a mismatch next_ is still 0, so the bytes read here are delivered by the next read.
  if (end_ < prefix.size() || std::string_view(buffer_.data(), prefix.size()) != prefix) return false;
  next_ = prefix.size();
  return true;
}

bool InputStream::ReadLine(std::string* line, size_t limit, bool* tooLong) {
  line->clear();
  if (tooLong != nullptr) *tooLong = false;
  bool any = false;
  bool skipping = false;
  for (;;) {
    // A last line without a newline is still returned as true; false means no byte was left.
    if (next_ == end_ && !Fill()) return any;
    any = true;
    const char* start = buffer_.data() + next_;
    const size_t available = end_ - next_;
    const void* feed = std::memchr(start, '\n', available);
    const size_t length =
        feed != nullptr ? static_cast<size_t>(static_cast<const char*>(feed) - start) : available;
    // With a limit of 5, "abcdefgh" gives an empty line and tooLong, and the rest is read up to
    // its newline, so the next call starts on the next line.
    if (!skipping && line->size() + length > limit) {
      skipping = true;
      line->clear();
      line->shrink_to_fit();
      if (tooLong != nullptr) *tooLong = true;
    }
    if (!skipping) line->append(start, length);
    if (feed != nullptr) {
      next_ += length + 1;
      return true;
    }
    next_ = end_;
  }
}

}  // namespace krv::host
