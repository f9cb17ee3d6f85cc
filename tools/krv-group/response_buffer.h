#ifndef KRV_TOOLS_KRV_GROUP_RESPONSE_BUFFER_H_
#define KRV_TOOLS_KRV_GROUP_RESPONSE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "processor_krv.h"

namespace krv::group {

// One thread's output buffer for CS_Process (or CS_Explain, which follows
// the same buffer and count rules). It starts small and grows to fit
// the largest response seen, up to a limit, so that most requests are
// grouped once, a large spell costs one extra call, and memory stays bounded
// whatever a request asks for (a request can make its response gigabytes
// long by echoing items). Not thread-safe: give every thread its own. The
// plug-in must have been prepared before the first Process.
class ResponseBuffer {
 public:
  static constexpr size_t kDefaultCapacity = 4096;
  // The plug-in refuses buffers below this size.
  static constexpr size_t kMinimumCapacity = 256;

  // What Process gives: the whole response, or, when the response would not
  // fit within the limit, an empty view and its length in `refusedLength`.
  struct Answer {
    std::string_view response;
    uint64_t refusedLength = 0;
  };

  // The plug-in's export that Process calls.
  using Export = uint32_t(KRV_CALL*)(int32_t, const char*, char*, int32_t);

  // `capacity` is raised to kMinimumCapacity when smaller; `limit`, the
  // most the buffer may grow to, is at least `capacity`.
  explicit ResponseBuffer(size_t capacity = kDefaultCapacity, size_t limit = SIZE_MAX, Export call = &CS_Process);

  // Groups `request` (NUL-terminated JSON) through the export. The view points into this
  // buffer and is valid until the next call. Throws tools::ToolError when
  // the plug-in answers nothing.
  Answer Process(const char* request);

  // The same, but the plug-in writes into bytes the caller owns: `room(n)`
  // must give at least n writable bytes (it is called again, with a larger
  // n, when a response did not fit), and the view points into them. The
  // capacity offered follows this buffer's growth exactly as Process does,
  // so both give the same answers, refusals included; this buffer's own
  // bytes are never allocated. `room` may throw.
  template <typename Room>
  Answer ProcessInto(const char* request, Room&& room);

  size_t capacity() const { return capacity_; }
  size_t limit() const { return limit_; }

  // The line written in place of a response that the limit refused, in the
  // shape of the plug-in's failures, so that readers of the results see an
  // unsuccessful case with its reason.
  static std::string RefusedResponse(uint64_t length, size_t limit);
  // The error of that line ("Field", "Message"), as the summary counts it.
  static constexpr std::string_view kRefusedField = "Response";
  static constexpr std::string_view kRefusedMessage = "is larger than the response limit";

 private:
  // What the buffer holds after `count` came back for `capacity` bytes at
  // `bytes`: the answer, or false and the next capacity to try.
  bool Settle(uint32_t count, const char* bytes, Answer* answer);

  std::vector<char> buffer_;  // Process's bytes, `capacity_` of them once used
  size_t capacity_;
  size_t limit_;
  Export call_;
};

template <typename Room>
ResponseBuffer::Answer ResponseBuffer::ProcessInto(const char* request, Room&& room) {
  for (;;) {
    char* bytes = room(capacity_);
    const uint32_t count = call_(0, request, bytes, static_cast<int32_t>(capacity_));
    Answer answer;
    if (Settle(count, bytes, &answer)) return answer;
  }
}

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_RESPONSE_BUFFER_H_
