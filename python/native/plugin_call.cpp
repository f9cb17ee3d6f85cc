#include "plugin_call.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace krv::python {

namespace {
constexpr size_t kMaximumCapacity = static_cast<size_t>(std::numeric_limits<int32_t>::max());
}  // namespace

PluginCall::PluginCall(ProcessFunction process) : process_(process), buffer_(kFirstCapacity) {}

std::string_view PluginCall::Process(const char* request) {
  for (;;) {
    const size_t capacity = buffer_.size();
    const uint32_t count = process_(0, request, buffer_.data(), static_cast<int32_t>(capacity));
    if (count == 0) {
      throw std::runtime_error("the plug-in refused a response buffer of " + std::to_string(capacity) +
                               " bytes");
    }
    // Below the capacity the count is L + 1 with L bytes complete; at or
    // above it the response was cut (or only just fitted), and count + 2
    // bytes hold it with room to spare.
    if (count < capacity) return {buffer_.data(), count - 1u};
    const size_t needed = static_cast<size_t>(count) + 2;
    if (needed > kMaximumCapacity) {
      throw std::runtime_error("a response of " + std::to_string(count) + " bytes is too large to receive");
    }
    buffer_.resize(std::max(needed, std::min(capacity * 2, kMaximumCapacity)));
  }
}

}  // namespace krv::python
