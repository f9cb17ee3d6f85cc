#ifndef KRV_TOOLS_HOST_EXPORT_CALL_H_
#define KRV_TOOLS_HOST_EXPORT_CALL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/tool_error.h"
#include "processor_krv.h"

namespace krv::host {

// The one call of a buffer-filling export of the plug-in, CS_Process or
// CS_Explain, which share their buffer and count rules: the count is L + 1
// when the L-byte response fitted with its NUL, L when it was cut, 0 when the
// export refused the buffer (a capacity below 256). Every host calls the
// exports through this class (krv-group, krv-serve, the Python extension,
// the test clients); the pure-Python path mirrors it line for line.
//
// The buffer starts at a first capacity and grows to fit the largest
// response seen, doubling, up to a limit (a thread's share of the response
// memory), so that most requests are answered by one call, a large one costs
// one more, and memory stays bounded whatever a request asks for (a request
// of a few bytes can make its response gigabytes long by echoing items). A
// response that would need more than the limit is refused with its length,
// after the first call only.
//
// The export is taken as an address, so this layer links no plug-in (the
// Python extension calls the library the package loaded). It must be a
// prepared plug-in's export, callable from any thread. An ExportCall is not
// thread-safe: give every thread its own.
class ExportCall {
 public:
  static constexpr size_t kDefaultCapacity = 4096;
  // The plug-in refuses buffers below this size.
  static constexpr size_t kMinimumCapacity = 256;

  using Export = uint32_t(KRV_CALL*)(int32_t, const char*, char*, int32_t);

  // The export wrote nothing: it refused a buffer that this class made at
  // least kMinimumCapacity bytes long, so the plug-in is not the one whose
  // rules this class follows.
  class NoAnswer : public tools::ToolError {
   public:
    using ToolError::ToolError;
  };

  // What Process gives: the whole response, or, when the response would not
  // fit within the limit, an empty view and its length in `refusedLength`
  // (the count that said so: the length, or one more when the response and
  // its NUL filled the buffer exactly, which the count cannot tell apart).
  struct Answer {
    std::string_view response;
    uint64_t refusedLength = 0;
  };

  // `capacity`, the first buffer's size, is raised to kMinimumCapacity when
  // smaller; `limit`, the most the buffer may grow to, is at least
  // `capacity`. Both are at most the largest capacity a 32-bit count can
  // state. Allocates nothing until the first Process.
  explicit ExportCall(Export call, size_t capacity = kDefaultCapacity, size_t limit = SIZE_MAX);

  // Answers `request` (NUL-terminated JSON) through the export. The view
  // points into this object's buffer and is valid until the next call.
  // Throws NoAnswer when the export answers nothing.
  Answer Process(const char* request);

  // The same, but the export writes into bytes the caller owns: `room(n)`
  // must give at least n writable bytes (it is called again, with a larger
  // n, when a response did not fit), and the view points into them. The
  // capacity offered follows this object's growth exactly as Process does,
  // so both give the same answers, refusals included; this object's own
  // bytes are never allocated. `room` may throw.
  template <typename Room>
  Answer ProcessInto(const char* request, Room&& room);

  size_t capacity() const { return capacity_; }
  size_t limit() const { return limit_; }

  // The limit with which every response of up to `length` bytes comes back
  // whole, for hosts that bound the response rather than the buffer: two
  // bytes more, the room that settles a cut response. (A response that fits
  // the first buffer comes back whatever its length.)
  static size_t LimitForLength(uint64_t length);

  // The line written in place of a response that the limit refused, in the
  // shape of the plug-in's failures, so that readers of the results see an
  // unsuccessful case with its reason.
  static std::string RefusedResponse(uint64_t length, size_t limit);
  // The error of that line ("Field", "Message"), as the summary counts it.
  static constexpr std::string_view kRefusedField = "Response";
  static constexpr std::string_view kRefusedMessage = "is larger than the response limit";

 private:
  // What the buffer holds after `count` came back for `capacity_` bytes at
  // `bytes`: the answer, or false with the next capacity to try set.
  bool Settle(uint32_t count, const char* bytes, Answer* answer);

  std::vector<char> buffer_;  // Process's bytes, `capacity_` of them once used
  size_t capacity_;
  size_t limit_;
  Export call_;
};

template <typename Room>
ExportCall::Answer ExportCall::ProcessInto(const char* request, Room&& room) {
  for (;;) {
    char* bytes = room(capacity_);
    const uint32_t count = call_(0, request, bytes, static_cast<int32_t>(capacity_));
    Answer answer;
    if (Settle(count, bytes, &answer)) return answer;
  }
}

}  // namespace krv::host

#endif  // KRV_TOOLS_HOST_EXPORT_CALL_H_
