#include "tool_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace krv::tables {

namespace fs = std::filesystem;

namespace {

constexpr size_t kKeyLength = 16;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool Fail(std::string* error, std::string_view what, const std::string& path, int code) {
  *error = std::string(what) + " " + Quoted(path) + ": " + std::strerror(code);
  return false;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// New files get the permissions the user's umask gives any file they create;
// the temporary file itself starts private.
mode_t DefaultFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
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
  const fs::path target(path);
  fs::path directory = target.parent_path();
  if (directory.empty()) directory = ".";
  std::string temporary = (directory / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return Fail(error, "cannot write", path, errno);

  int code = 0;
  if (::fchmod(fd, DefaultFileMode()) != 0 || !WriteAll(fd, bytes) || ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(temporary.c_str());
    return Fail(error, "cannot write", path, code);
  }
  return true;
}

bool WriteStandardOutput(std::string_view bytes, std::string* error) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
    *error = std::string("cannot write to standard output: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool ReadKeyFile(const std::string& path, std::string* key, std::string* error) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes, error)) {
    *error = "key file: " + *error;
    return false;
  }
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
