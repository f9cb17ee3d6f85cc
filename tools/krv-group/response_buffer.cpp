#include "response_buffer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "common/tool_error.h"

namespace krv::group {

namespace {
constexpr size_t kMaximumCapacity = static_cast<size_t>(std::numeric_limits<int32_t>::max());
}  // namespace

ResponseBuffer::ResponseBuffer(size_t capacity, size_t limit, Export call)
    : capacity_(std::clamp(capacity, kMinimumCapacity, kMaximumCapacity)),
      limit_(std::clamp(limit, capacity_, kMaximumCapacity)),
      call_(call) {}

ResponseBuffer::Answer ResponseBuffer::Process(const char* request) {
  return ProcessInto(request, [this](size_t capacity) {
    if (buffer_.size() < capacity) buffer_.resize(capacity);
    return buffer_.data();
  });
}

bool ResponseBuffer::Settle(uint32_t count, const char* bytes, Answer* answer) {
  const size_t capacity = capacity_;
  if (count == 0) {
    throw tools::ToolError("the plug-in refused a response buffer of " + std::to_string(capacity) + " bytes");
  }
  // A count below the capacity can only mean "L + 1 with L bytes complete".
  // A count equal to the capacity is either a response that just fitted or
  // one that lost its last byte; anything above is a cut response of
  // `count` bytes. In both of the latter cases a buffer of count + 2 bytes
  // holds the response with room to spare, so the next answer is
  // unambiguous again.
  if (count < capacity) {
    *answer = {{bytes, count - 1u}, 0};
    return true;
  }
  const size_t needed = static_cast<size_t>(count) + 2;
  if (needed > limit_) {
    *answer = {{}, count};
    return true;
  }
  capacity_ = std::clamp(capacity * 2, needed, limit_);
  return false;
}

std::string ResponseBuffer::RefusedResponse(uint64_t length, size_t limit) {
  return R"({"Success":false,"Errors":[{"Field":")" + std::string(kRefusedField) + R"(","Message":")" +
         std::string(kRefusedMessage) + R"(","Value":")" + std::to_string(length) + " bytes, limit " +
         std::to_string(limit) + R"(","Index":"","Section":"spell"}]})";
}

}  // namespace krv::group
