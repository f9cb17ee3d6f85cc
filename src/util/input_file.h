#ifndef KRV_UTIL_INPUT_FILE_H_
#define KRV_UTIL_INPUT_FILE_H_

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace krv {

// A source of bytes read from the start to the end, in chunks. The table
// reader reads through this interface so that tests can feed it from memory
// and inject read errors.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `n` bytes into `buffer`; returns how many were read. Fewer
  // than `n` means the data has ended, or a read failed: then `*error` is set
  // to the reason (the bytes before the failure are still returned). `error`
  // is never null; an implementation leaves it alone at a clean end.
  virtual size_t Read(char* buffer, size_t n, std::string* error) = 0;
};

// Opens a file for reading; on failure returns null and sets `*error` to the
// reason. The loaders open their files through one, so that tests can put a
// faulty file in place of a real one.
using FileOpener = std::function<std::unique_ptr<ByteSource>(const std::string& path, std::string* error)>;

// A file opened read-only in binary mode without denying other processes
// read or write access (on Windows the file stays shareable while a host has
// it open). Anything but a regular file is refused before a byte is read, and
// opening never waits: a FIFO or a device is refused, not waited on.
class InputFile final : public ByteSource {
 public:
  // Returns null when `path` cannot be opened as a regular file, with the
  // reason in `*error`: the system's own ("No such file or directory",
  // "Permission denied", "Too many levels of symbolic links", "File name too
  // long", ...) or what else the path names ("not a regular file (a FIFO)").
  static std::unique_ptr<InputFile> Open(const std::string& path, std::string* error);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  size_t Read(char* buffer, size_t n, std::string* error) override;

 private:
#if defined(_WIN32)
  explicit InputFile(std::FILE* file) : file_(file) {}
  std::FILE* file_;
#else
  explicit InputFile(int fd) : fd_(fd) {}
  int fd_;
#endif
};

// The opener of real files: InputFile::Open.
std::unique_ptr<ByteSource> OpenInputFile(const std::string& path, std::string* error);

// An in-memory source holding its own copy of the bytes.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string data) : data_(std::move(data)) {}
  size_t Read(char* buffer, size_t n, std::string* error) override;

 private:
  std::string data_;
  size_t offset_ = 0;
};

}  // namespace krv

#endif  // KRV_UTIL_INPUT_FILE_H_
