#ifndef KRV_PLUGIN_BUFFER_SINK_H_
#define KRV_PLUGIN_BUFFER_SINK_H_

#include <cstdint>
#include <stdexcept>

namespace krv {

// Thrown by BufferSink::Put for the byte that would make the text longer than
// the 32-bit count can say.
class ResponseTooLong : public std::length_error {
 public:
  ResponseTooLong() : std::length_error("the text is longer than a 32-bit count can say") {}
};

// A rapidjson output stream that writes straight into the host's buffer and
// counts every byte produced, whether or not it fitted. Never writes beyond
// `capacity` bytes. Flush (called once, when the root value is complete)
// places the NUL terminator: after the text when it fits (counted), otherwise
// on the last byte of the buffer (not counted).
//
// The count never wraps: a text of L bytes is reported as L + 1 or L, so the
// longest text is kLargestLength bytes (L + 1 still fits in 32 bits), and the
// Put of one more byte throws ResponseTooLong instead. Writing stops there, so
// producing an oversized text costs at most 4 GiB of work, not its full size.
class BufferSink {
 public:
  using Ch = char;

  static constexpr uint32_t kLargestLength = UINT32_MAX - 1;

  // `largestLength` lowers the limit, for tests of the behaviour at the limit.
  BufferSink(char* buffer, uint32_t capacity, uint32_t largestLength = kLargestLength)
      : buffer_(buffer), capacity_(capacity), largestLength_(largestLength) {}

  void Put(char c) {
    if (count_ < capacity_) {
      buffer_[count_] = c;
    } else if (count_ >= largestLength_) [[unlikely]] {
      // Checked only past the buffer: a host's capacity is below the limit.
      Refuse();
    }
    ++count_;
  }
  void Flush() {
    if (capacity_ == 0) return;
    if (count_ < capacity_) {
      buffer_[count_++] = '\0';
    } else {
      buffer_[capacity_ - 1] = '\0';
    }
  }
  // Starts the text again from the first byte.
  void Restart() { count_ = 0; }

  uint32_t count() const { return count_; }

 private:
  // Out of line, so that the throw does not weigh on every Put.
  [[noreturn, gnu::noinline, gnu::cold]] static void Refuse() { throw ResponseTooLong(); }

  char* buffer_;
  uint32_t capacity_;
  uint32_t largestLength_;
  uint32_t count_ = 0;
};

}  // namespace krv

#endif  // KRV_PLUGIN_BUFFER_SINK_H_
