#ifndef KRV_UTIL_INPUT_FILE_H_
#define KRV_UTIL_INPUT_FILE_H_

#include <cstddef>
#include <cstdio>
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
  // than `n` means the data has ended (end of file or a read error).
  virtual size_t Read(char* buffer, size_t n) = 0;
};

// A file opened read-only in binary mode without denying other processes
// read or write access (on Windows the file stays shareable while a host has
// it open). Directories and other non-regular files are refused.
class InputFile final : public ByteSource {
 public:
  // Returns null when the path cannot be opened as a regular file.
  static std::unique_ptr<InputFile> Open(const std::string& path);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  size_t Read(char* buffer, size_t n) override;

 private:
  explicit InputFile(std::FILE* file) : file_(file) {}
  std::FILE* file_;
};

// An in-memory source holding its own copy of the bytes.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string data) : data_(std::move(data)) {}
  size_t Read(char* buffer, size_t n) override;

 private:
  std::string data_;
  size_t offset_ = 0;
};

}  // namespace krv

#endif  // KRV_UTIL_INPUT_FILE_H_
