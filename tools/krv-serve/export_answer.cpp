#include "export_answer.h"

#include <algorithm>
#include <limits>

namespace krv::serve {

namespace {
// Most answers fit at once; the export's count sizes the second buffer.
constexpr size_t kFirstCapacity = 16 * 1024;
// The largest capacity the exports' 32-bit signed parameter can state.
constexpr size_t kMaximumCapacity = static_cast<size_t>(std::numeric_limits<int32_t>::max());
}  // namespace

ExportAnswer::Result ExportAnswer::Call(Function function, const char* request, size_t limit) {
  Result result;
  std::string buffer(std::min(kFirstCapacity, kMaximumCapacity), '\0');
  for (;;) {
    const size_t capacity = buffer.size();
    const uint32_t count = function(0, request, buffer.data(), static_cast<int32_t>(capacity));
    if (count == 0) return result;
    // Below the capacity the count is "length + 1" of a complete answer. At
    // or above it the answer may have been cut, and its length is at most
    // the count: a buffer of count + 2 bytes holds it with room to spare,
    // so the next count is below the capacity.
    if (count < capacity) {
      buffer.resize(count - 1u);
      result.outcome = Outcome::kAnswered;
      result.text = std::move(buffer);
      result.length = result.text.size();
      return result;
    }
    const size_t needed = static_cast<size_t>(count) + 2;
    if (count > limit || needed > kMaximumCapacity) {
      result.outcome = Outcome::kTooLong;
      result.length = count;
      return result;
    }
    buffer.assign(needed, '\0');
  }
}

}  // namespace krv::serve
