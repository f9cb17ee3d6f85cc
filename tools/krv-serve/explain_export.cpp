#include "explain_export.h"

#include <dlfcn.h>

#include <algorithm>
#include <limits>

namespace krv::serve {

namespace {
constexpr size_t kFirstCapacity = 16 * 1024;
constexpr size_t kMaximumCapacity = static_cast<size_t>(std::numeric_limits<int32_t>::max());
}  // namespace

ExplainExport::ExplainExport() {
  // The plug-in is linked into this program, so its exports are in the
  // global scope.
  function_ = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, "CS_Explain"));
}

std::optional<std::string> ExplainExport::Explain(const char* request) const {
  if (function_ == nullptr) return std::nullopt;
  std::string buffer(kFirstCapacity, '\0');
  for (;;) {
    const size_t capacity = buffer.size();
    const uint32_t count = function_(0, request, buffer.data(), static_cast<int32_t>(capacity));
    if (count == 0) return std::nullopt;
    // Below the capacity the count is "length + 1" of a complete answer; at
    // or above it the answer may have been cut, and a buffer of count + 2
    // bytes settles it on the next call.
    if (count < capacity) {
      buffer.resize(count - 1u);
      return buffer;
    }
    const size_t needed = static_cast<size_t>(count) + 2;
    if (needed > kMaximumCapacity) return std::nullopt;
    buffer.assign(std::max(needed, std::min(capacity * 2, kMaximumCapacity)), '\0');
  }
}

}  // namespace krv::serve
