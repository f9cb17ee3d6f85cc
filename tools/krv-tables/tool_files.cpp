/*
 * Reads and writes whole files, writes to standard output and loads the 16-character key, turning
 * failures into a false return and a message. Plain reads go through stdio, and file writes are
 * handed to OutputFile, whose ToolError is caught here. The key is read through a descriptor
 * instead, so that the kind of file can be checked before the first byte is read.
 */
#include "tool_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/output_file.h"
#include "common/tool_error.h"
#include "platform/file_system.h"

namespace krv::tables {

namespace fs = std::filesystem;

namespace {

constexpr size_t kKeyLength = 16;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Takes the error number as an argument because errno may change before the message is built, as
// by the close in ReadKeyFile.
bool Fail(std::string* error, std::string_view what, const std::string& path, int code) {
  *error = std::string(what) + " " + Quoted(path) + ": " + std::strerror(code);
  return false;
}

}  // namespace

std::string Quoted(std::string_view path) {
  std::string quoted = "\"";
  quoted.append(path).append("\"");
  return quoted;
}

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return Fail(error, "cannot read", path, errno);
  bytes->clear();
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes->append(buffer, got);
  // A directory opens on Linux; reading it is what fails (EISDIR).
  if (std::ferror(file.get())) return Fail(error, "cannot read", path, errno);
  return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error) {
  try {
    tools::OutputFile::WriteWhole(path, bytes);
    return true;
  } catch (const tools::ToolError& failure) {
    *error = failure.what();
    return false;
  }
}

bool WriteStandardOutput(std::string_view bytes, std::string* error) {
  // A buffered write can succeed and the failure show only at the flush, as on a full disk, so
  // both results count.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
    *error = std::string("cannot write to standard output: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool ReadKeyFile(const std::string& path, std::string* key, std::string* error) {
  // Never more than the key and one line end, and one byte to see that the
  // file goes on: a key file that is a device would otherwise be read forever.
  constexpr size_t kMostBytes = kKeyLength + 2;
  const int fd = platform::OpenToReadWithoutWaiting(path);
  if (fd < 0) return Fail(error, "key file: cannot read", path, errno);
  struct stat status {};
  std::string bytes(kMostBytes + 1, '\0');
  size_t got = 0;
  // The first failure stays in `code` and makes the later steps skip, so that the descriptor is
  // closed before the error is reported.
  int code = ::fstat(fd, &status) != 0 ? errno : 0;
  if (code == 0 && S_ISDIR(status.st_mode)) code = EISDIR;
  if (code == 0 && (S_ISFIFO(status.st_mode) || platform::IsSocket(status))) {
    ::close(fd);
    *error = "key file " + Quoted(path) + " is a FIFO or socket; give a regular file that holds the key";
    return false;
  }
  // Opened without blocking only so that a FIFO cannot hold the open up.
  if (code == 0) platform::MakeBlocking(fd);
  while (code == 0 && got < bytes.size()) {
    const ssize_t read = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) code = errno;
    // Zero is the end of the file; a short read goes round again for the rest.
    if (read <= 0) break;
    got += static_cast<size_t>(read);
  }
  ::close(fd);
  if (code != 0) return Fail(error, "key file: cannot read", path, code);
  if (got > kMostBytes) {
    *error = "key file must hold exactly 16 characters: " + Quoted(path) + " holds more than " +
             std::to_string(kMostBytes) + " bytes";
    return false;
  }
  bytes.resize(got);
  // CR LF is tested first, since taking off the LF alone would leave 17 bytes. Only one line end
  // goes: 16 characters and two line feeds make 18 bytes, which pass the limit above, shrink to 17
  // and are refused.
  if (bytes.ends_with("\r\n")) {
    bytes.resize(bytes.size() - 2);
  } else if (bytes.ends_with('\n')) {
    bytes.pop_back();
  }
  if (bytes.size() != kKeyLength) {
    *error = "key file must hold exactly 16 characters: " + Quoted(path) + " holds " +
             std::to_string(bytes.size());
    return false;
  }
  *key = std::move(bytes);
  return true;
}

}  // namespace krv::tables
