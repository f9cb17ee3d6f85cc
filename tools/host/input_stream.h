#ifndef KRV_TOOLS_HOST_INPUT_STREAM_H_
#define KRV_TOOLS_HOST_INPUT_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krv::host {

// A file, or standard input, read in large blocks. Every failure throws
// tools::ToolError with a message that names the input:
//   cannot open "x.jsonl": No such file or directory
class InputStream {
 public:
  // The path "-" stands for standard input, which is never closed here.
  explicit InputStream(const std::string& path);
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // Throws the tools::ToolError that opening `path` would throw, without keeping
  // the file open; "-" always passes.
  static void CheckReadable(const std::string& path);

  // The path as the user wrote it, or "<stdin>".
  const std::string& name() const { return name_; }
  // The size in bytes when the input is a regular file.
  std::optional<uint64_t> size() const { return size_; }
  // Bytes handed out so far.
  uint64_t position() const { return consumed_ + static_cast<uint64_t>(next_); }

  // Reads up to and including the next line feed into *line, without the
  // line feed. False, with *line empty, at the end of the input. A line of
  // more than `limit` bytes is read to its end but not kept: *line is then
  // empty and *tooLong set, so that memory stays bounded on any input.
  bool ReadLine(std::string* line, size_t limit = SIZE_MAX, bool* tooLong = nullptr);

  // Reads up to `size` bytes into `out`, straight from the file when
  // nothing is buffered, and returns how many; 0 at the end of the input.
  size_t Read(char* out, size_t size);

  // Before anything has been read: skips `prefix` when the input starts
  // with it, and reports whether it did.
  bool SkipPrefix(std::string_view prefix);

  // The next byte, or -1 at the end of the input.
  int Get() {
    if (next_ == end_ && !Fill()) return -1;
    return static_cast<unsigned char>(buffer_[next_++]);
  }
  // The next byte without taking it, or -1 at the end of the input.
  int Peek() {
    if (next_ == end_ && !Fill()) return -1;
    return static_cast<unsigned char>(buffer_[next_]);
  }

 private:
  // Reads the next block; false at the end of the input.
  bool Fill();

  std::string name_;
  int fd_ = -1;
  bool ownsFd_ = false;
  std::optional<uint64_t> size_;
  std::vector<char> buffer_;
  size_t next_ = 0;
  size_t end_ = 0;
  uint64_t consumed_ = 0;
};

}  // namespace krv::host

#endif  // KRV_TOOLS_HOST_INPUT_STREAM_H_
