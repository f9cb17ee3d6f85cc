/*
 * Cuts the bytes of a list of inputs into NUL-terminated request lines inside the caller's blocks.
 * For each block the caller runs Begin, then Next as often as it likes, then End. Next opens the
 * inputs in turn and has NextLine find where the line at next_ ends, reading more when no line
 * feed is there yet. Since next_ is an offset into the current block, End saves the bytes past it
 * in carry_ and Begin puts them at the front of the next block.
 */
#include "json_lines_reader.h"

#include <cstring>
#include <string_view>

#include "input_stream.h"

namespace krv::host {

namespace {

// Bytes asked of the input at once.
constexpr size_t kReadSize = size_t{64} << 10;

}  // namespace

JsonLinesReader::JsonLinesReader(const std::vector<std::string>& inputs, size_t maxLine)
    : paths_(inputs), limit_(maxLine) {
  if (paths_.empty()) paths_.push_back("-");
  // Filled here and not changed later, so the pointers that Next hands out in Line::source stay
  // valid.
  for (const std::string& path : paths_) names_.push_back(path == "-" ? "<stdin>" : path);
}

JsonLinesReader::~JsonLinesReader() = default;

uint64_t JsonLinesReader::bytesRead() const { return bytesBefore_ + (input_ ? input_->position() : 0); }

bool JsonLinesReader::Open() {
  if (nextPath_ == paths_.size()) return false;
  input_ = std::make_unique<InputStream>(paths_[nextPath_++]);
  line_ = 0;
  return true;
}

void JsonLinesReader::Close() {
  // Added before the reset, or bytesRead() would fall back when an input ends.
  bytesBefore_ += input_->position();
  input_.reset();
}

void JsonLinesReader::Begin(ByteBlock& block) {
  block.size = 0;
  block.Reserve(carry_.size() + kReadSize + 1);
  std::memcpy(block.bytes.get(), carry_.data(), carry_.size());
  block.size = carry_.size();
  carry_.clear();
  next_ = 0;
}

void JsonLinesReader::End(ByteBlock& block) {
  // Copied before the size is cut: with 100 bytes in the block and next_ at 70, 30 bytes go to
  // carry_ and 70 stay.
  carry_.assign(block.bytes.get() + next_, block.size - next_);
  block.size = next_;
}

JsonLinesReader::LineEnd JsonLinesReader::NextLine(ByteBlock& block, size_t from) {
  size_t scanned = from;
  bool tooLong = false;
  for (;;) {
    const char* begin = block.bytes.get();
    const void* feed = scanned < block.size ? std::memchr(begin + scanned, '\n', block.size - scanned) : nullptr;
    if (feed != nullptr) {
      const size_t end = static_cast<size_t>(static_cast<const char*>(feed) - begin);
      // The limit counts a carriage return, which Next strips only later: with a limit of 4,
      // "abcd\n" passes and "abcd\r\n" is too long.
      return {tooLong || end - from > limit_ ? LineEnd::kTooLong : LineEnd::kLine, end, end + 1};
    }
    if (!tooLong && block.size - from > limit_) tooLong = true;
    // An overlong line is read to its end but not kept.
    if (tooLong) block.size = from;
    scanned = block.size;
    // One byte more than is read, for the NUL after a last line without
    // its line feed.
    block.Reserve(block.size + kReadSize + 1);
    const size_t got = input_->Read(block.bytes.get() + block.size, kReadSize);
    if (got == 0) {
      if (tooLong) return {LineEnd::kTooLong, from, from};
      if (block.size == from) return {LineEnd::kEnd, from, from};
      block.size += 1;  // the place of the missing line feed
      return {LineEnd::kLine, block.size - 1, block.size};
    }
    block.size += got;
  }
}

bool JsonLinesReader::Next(ByteBlock& block, Line* out) {
  for (;;) {
    if (!input_ && !Open()) return false;
    const LineEnd line = NextLine(block, next_);
    if (line.kind == LineEnd::kEnd) {
      Close();
      continue;
    }
    // Counted before the blank check, so that the numbers match the lines of the input, blank and
    // overlong ones included.
    ++line_;
    size_t length = line.end - next_;
    char* text = block.bytes.get() + next_;
    if (line.kind == LineEnd::kLine) {
      if (length != 0 && text[length - 1] == '\r') --length;
      if (std::string_view(text, length).find_first_not_of(" \t\r\n") == std::string_view::npos) {
        next_ = line.after;  // blank: no request
        continue;
      }
      // The request ends where its line feed (or carriage return) was.
      text[length] = '\0';
    } else {
      length = 0;
    }
    out->offset = next_;
    out->length = length;
    out->tooLong = line.kind == LineEnd::kTooLong;
    // Open has already moved nextPath_ past the current input.
    out->source = &names_[nextPath_ - 1];
    out->number = line_;
    next_ = line.after;
    return true;
  }
}

}  // namespace krv::host
