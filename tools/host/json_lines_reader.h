#ifndef KRV_TOOLS_HOST_JSON_LINES_READER_H_
#define KRV_TOOLS_HOST_JSON_LINES_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "byte_block.h"

namespace krv::host {

class InputStream;

// Reads the request lines of JSON Lines inputs, in order and one input open
// at a time, into blocks of bytes that the caller owns: read() writes
// straight into the block, the line feeds are found there and replaced by
// the NUL that ends each request, so a line is never copied on its way to
// the plug-in. Every line that is not blank (spaces, tabs and a carriage
// return only) is one request; a carriage return before the line feed is
// no part of it. A line longer than `maxLine` bytes (its line feed not
// counted) is read to its end but not kept, so that memory stays bounded on
// any input; it is still a request, one that is not grouped.
//
// A block is filled between Begin and End; only the unfinished line at its
// end moves to the next block. Throws tools::ToolError for an input that
// cannot be read. Used by one thread.
class JsonLinesReader {
 public:
  struct Line {
    size_t offset = 0;  // of its NUL-terminated text in the block
    size_t length = 0;  // without the NUL; 0 for a line that is too long
    bool tooLong = false;
    // The input's name for messages ("<stdin>" for "-"), alive as long as
    // the reader, and the line's number in it.
    const std::string* source = nullptr;
    uint64_t number = 0;
  };

  // "-" is standard input; no inputs: standard input.
  JsonLinesReader(const std::vector<std::string>& inputs, size_t maxLine);
  ~JsonLinesReader();
  JsonLinesReader(const JsonLinesReader&) = delete;
  JsonLinesReader& operator=(const JsonLinesReader&) = delete;

  // Starts filling `block`, which then begins with what the block before
  // held past its last line.
  void Begin(ByteBlock& block);
  // The next request line into `block` (the one given to Begin); false
  // when every input is read.
  bool Next(ByteBlock& block, Line* line);
  // Ends `block` after its last line: what was read past it goes to the
  // next block.
  void End(ByteBlock& block);

  // The bytes of the block in lines so far.
  size_t used() const { return next_; }
  // Bytes of all inputs read so far.
  uint64_t bytesRead() const;
  size_t maxLine() const { return limit_; }

 private:
  // Where a line read into a block ends: its line feed (or the end of the
  // input) is at `end`, the next line starts at `after`.
  struct LineEnd {
    enum Kind { kLine, kTooLong, kEnd } kind;
    size_t end;
    size_t after;
  };
  // Finds the end of the line that starts at `from` in `block`, reading
  // more of the current input as needed. kEnd: the input has no more lines.
  LineEnd NextLine(ByteBlock& block, size_t from);
  bool Open();
  void Close();

  std::vector<std::string> paths_;
  std::vector<std::string> names_;
  size_t limit_;
  size_t nextPath_ = 0;
  std::unique_ptr<InputStream> input_;
  uint64_t line_ = 0;
  uint64_t bytesBefore_ = 0;  // bytes of the inputs already closed
  std::string carry_;         // the start of the current input's next line
  size_t next_ = 0;           // where the next line starts in the block
};

}  // namespace krv::host

#endif  // KRV_TOOLS_HOST_JSON_LINES_READER_H_
