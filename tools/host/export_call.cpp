#include "export_call.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "grouping/response_member.h"
#include "util/json.h"

namespace krv::host {

namespace {
// The largest capacity the exports' 32-bit signed parameter can state.
constexpr size_t kMaximumCapacity = static_cast<size_t>(std::numeric_limits<int32_t>::max());
}  // namespace

ExportCall::ExportCall(Export call, size_t capacity, size_t limit)
    : capacity_(std::clamp(capacity, kMinimumCapacity, kMaximumCapacity)),
      limit_(std::clamp(limit, capacity_, kMaximumCapacity)),
      call_(call) {}

ExportCall::Answer ExportCall::Process(const char* request) {
  return ProcessInto(request, [this](size_t capacity) {
    if (buffer_.size() < capacity) buffer_.resize(capacity);
    return buffer_.data();
  });
}

bool ExportCall::Settle(uint32_t count, const char* bytes, Answer* answer) {
  const size_t capacity = capacity_;
  if (count == 0) {
    throw NoAnswer("the plug-in refused a response buffer of " + std::to_string(capacity) + " bytes");
  }
  // A count below the capacity can only mean "L + 1 with L bytes complete".
  // A count equal to the capacity is either a response that just fitted or
  // one that lost its last byte; anything above is a cut response of
  // `count` bytes. In both of the latter cases a buffer of count + 2 bytes
  // holds the response with room to spare, so the next answer is
  // unambiguous again (count + 1 would meet the same doubt once more).
  if (count < capacity) {
    *answer = {{bytes, count - 1u}, 0};
    return true;
  }
  // In 64 bits, so that a count near 2^32 cannot wrap around on a 32-bit
  // host.
  const uint64_t needed = uint64_t{count} + 2;
  if (needed > limit_) {
    *answer = {{}, count};
    return true;
  }
  capacity_ = std::clamp(capacity * 2, static_cast<size_t>(needed), limit_);
  return false;
}

size_t ExportCall::LimitForLength(uint64_t length) {
  return static_cast<size_t>(std::min<uint64_t>(length, kMaximumCapacity) + 2);
}

std::string ExportCall::RefusedResponse(uint64_t length, size_t limit) {
  // In the shape of the plug-in's failures, under the names it writes them with.
  using Member = ResponseMember;
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  auto key = [&writer](std::string_view name) {
    writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
  };
  auto string = [&writer](std::string_view value) {
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  writer.StartObject();
  key(Member::kSuccess);
  writer.Bool(false);
  key(Member::kErrors);
  writer.StartArray();
  writer.StartObject();
  key(Member::kErrorField);
  string(kRefusedField);
  key(Member::kErrorMessage);
  string(kRefusedMessage);
  key(Member::kErrorValue);
  string(std::to_string(length) + " bytes, limit " + std::to_string(limit));
  key(Member::kErrorIndex);
  string("");
  key(Member::kErrorSection);
  string("spell");
  writer.EndObject();
  writer.EndArray();
  writer.EndObject();
  return {text.GetString(), text.GetSize()};
}

}  // namespace krv::host
