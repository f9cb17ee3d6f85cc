#ifndef KRV_PLUGIN_BUFFER_SINK_H_
#define KRV_PLUGIN_BUFFER_SINK_H_

#include <cstdint>

namespace krv {

// A rapidjson output stream that writes straight into the host's buffer and
// counts every byte produced, whether or not it fitted. Never writes beyond
// `capacity` bytes. Flush (called once, when the root value is complete)
// places the NUL terminator: after the text when it fits (counted), otherwise
// on the last byte of the buffer (not counted).
class BufferSink {
 public:
  using Ch = char;

  BufferSink(char* buffer, uint32_t capacity) : buffer_(buffer), capacity_(capacity) {}

  void Put(char c) {
    if (count_ < capacity_) buffer_[count_] = c;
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
  char* buffer_;
  uint32_t capacity_;
  uint32_t count_ = 0;
};

}  // namespace krv

#endif  // KRV_PLUGIN_BUFFER_SINK_H_
