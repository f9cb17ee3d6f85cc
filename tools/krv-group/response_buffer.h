#ifndef KRV_TOOLS_KRV_GROUP_RESPONSE_BUFFER_H_
#define KRV_TOOLS_KRV_GROUP_RESPONSE_BUFFER_H_

#include <cstddef>
#include <string_view>
#include <vector>

namespace krv::group {

// One thread's output buffer for CS_Process. It starts small and grows to fit
// the largest response seen, so that most requests are grouped once and a
// large spell costs one extra call. Not thread-safe: give every thread its
// own. The plug-in must have been prepared before the first Process.
class ResponseBuffer {
 public:
  static constexpr size_t kDefaultCapacity = 4096;
  // The plug-in refuses buffers below this size.
  static constexpr size_t kMinimumCapacity = 256;

  // `capacity` is raised to kMinimumCapacity when smaller.
  explicit ResponseBuffer(size_t capacity = kDefaultCapacity);

  // Groups `request` (NUL-terminated JSON) and returns the whole response,
  // without its terminator. The view points into this buffer and is valid
  // until the next call. Throws tools::ToolError when the plug-in answers nothing
  // or the response outgrows what a 32-bit capacity can hold.
  std::string_view Process(const char* request);

  size_t capacity() const { return buffer_.size(); }

 private:
  std::vector<char> buffer_;
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_RESPONSE_BUFFER_H_
