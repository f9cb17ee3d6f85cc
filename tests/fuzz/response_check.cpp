/*
 * Sends one request through CS_Process at several buffer capacities and aborts through
 * KRV_FUZZ_CHECK when an answer breaks a rule. CheckedProcess first gets the full response from an
 * ample buffer, then compares its JSON with a RequestShape read separately from the request text.
 * That full response next serves as the reference for two tighter calls, which must return it
 * whole, cut it at the right byte or refuse. Canary bytes filled in before each of these calls
 * show writes outside the permitted range. WholeAnswer stands apart: it fetches an answer from a
 * given export without these checks.
 */
#include "response_check.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "util/json.h"
#include "processor_krv.h"

namespace krv::fuzzing {

namespace {

using rapidjson::Value;

constexpr uint32_t kMinimumCapacity = 256;
constexpr uint32_t kAmpleCapacity = 8192;  // grown when a response needs more
// Exclusive bound for the seeded capacity: seed % 4400 gives 0 to 4399, so refused capacities
// below 256 come up as well as ones that cut or hold the response.
constexpr uint32_t kSmallCapacities = 4400;
constexpr size_t kCanary = 32;
// Differs from '\0', so a terminator written one byte too far shows up in Untouched.
constexpr char kCanaryByte = '\xA5';
constexpr std::string_view kUnknownMode = "Unknown grouping method, please use APC/NAC";

std::string Excerpt(std::string_view text) {
  constexpr size_t kMax = 400;
  std::string out(text.substr(0, kMax));
  if (text.size() > kMax) out += "...";
  return out;
}

// The first member whose whole name is `name`, as a root member is found.
const Value* FirstMember(const Value& object, std::string_view name) {
  for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
    // Compares with the stored length, so a name holding an embedded NUL after "Group" does not
    // match "Group".
    if (std::string_view(member->name.GetString(), member->name.GetStringLength()) == name) {
      return &member->value;
    }
  }
  return nullptr;
}

// Accepts null so that a FirstMember result can be passed straight in: a missing member counts as
// a wrong type.
bool IsString(const Value* value) { return value != nullptr && value->IsString(); }
bool IsBool(const Value* value) { return value != nullptr && value->IsBool(); }

// The buffer of one call: `capacity` bytes for the plug-in, then a canary.
struct Call {
  std::vector<char> buffer;
  uint32_t capacity = 0;
  uint32_t count = 0;

  // Scans to the end of the buffer, canary included; `from` is the first byte the call had no
  // right to write.
  bool Untouched(size_t from) const {
    for (size_t i = from; i < buffer.size(); ++i) {
      if (buffer[i] != kCanaryByte) return false;
    }
    return true;
  }
};

Call CallProcess(const char* request, uint32_t capacity) {
  Call call;
  call.capacity = capacity;
  call.buffer.assign(capacity + kCanary, kCanaryByte);
  call.count = CS_Process(0, request, call.buffer.data(), static_cast<int32_t>(capacity));
  return call;
}

// One call with a capacity that need not hold the response `full`.
void CheckCapacity(const char* request, uint32_t capacity, const std::string& full) {
  const Call call = CallProcess(request, capacity);
  const std::string where = "capacity " + std::to_string(capacity) + ", response of " +
                            std::to_string(full.size()) + " bytes, count " + std::to_string(call.count) +
                            ", request: " + Excerpt(request);
  if (capacity < kMinimumCapacity) {
    KRV_FUZZ_CHECK(call.count == 0, where);
    KRV_FUZZ_CHECK(call.Untouched(0), "a capacity below 256 wrote: " + where);
    return;
  }
  // With a response of 300 bytes, capacity 301 must give count 301 and the terminator at index
  // 300. Capacity 300 must give count 300, the first 299 bytes and the terminator at index 299.
  // The count alone is therefore ambiguous when it equals the capacity.
  const size_t length = full.size();
  if (length + 1 <= capacity) {
    KRV_FUZZ_CHECK(call.count == length + 1, where);
    KRV_FUZZ_CHECK(std::memcmp(call.buffer.data(), full.data(), length) == 0, "another response: " + where);
    KRV_FUZZ_CHECK(call.buffer[length] == '\0', "no terminator: " + where);
    KRV_FUZZ_CHECK(call.Untouched(length + 1), "bytes after the terminator written: " + where);
  } else {
    KRV_FUZZ_CHECK(call.count == length, where);
    KRV_FUZZ_CHECK(std::memcmp(call.buffer.data(), full.data(), capacity - 1) == 0, "not a prefix: " + where);
    KRV_FUZZ_CHECK(call.buffer[capacity - 1] == '\0', "no terminator on the last byte: " + where);
    KRV_FUZZ_CHECK(call.Untouched(capacity), "bytes beyond the capacity written: " + where);
  }
}

// The full response into a buffer that holds it.
std::string FullResponse(const char* request) {
  Call call = CallProcess(request, kAmpleCapacity);
  // A count of at least the capacity leaves open whether the response fitted
  // exactly (L + 1) or lost its end (L); two bytes more hold it either way.
  if (call.count >= call.capacity) call = CallProcess(request, call.count + 2);
  const std::string where = "count " + std::to_string(call.count) + " into " + std::to_string(call.capacity) +
                            " bytes, request: " + Excerpt(request);
  // Only a count strictly below the capacity proves that the response fitted. A count of 8192 into
  // 8192 bytes may mean a length of 8191 or 8192; the retry with 8194 then gives 8192 or 8193,
  // both below the capacity.
  KRV_FUZZ_CHECK(call.count > 0 && call.count < call.capacity, where);
  const size_t length = call.count - 1;
  KRV_FUZZ_CHECK(call.buffer[length] == '\0', "no terminator: " + where);
  // CheckResponse parses up to the first NUL, so an inner one would hide the rest of the response
  // from it.
  KRV_FUZZ_CHECK(std::memchr(call.buffer.data(), '\0', length) == nullptr, "a NUL inside the response: " + where);
  KRV_FUZZ_CHECK(call.Untouched(call.count), "bytes after the terminator written: " + where);
  return std::string(call.buffer.data(), length);
}

void CheckErrors(const Value& errors, const std::string& where) {
  KRV_FUZZ_CHECK(errors.IsArray() && !errors.Empty(), "\"Errors\" is not a non-empty array: " + where);
  for (const Value& error : errors.GetArray()) {
    // Must come before FirstMember, which walks members and so needs an object.
    KRV_FUZZ_CHECK(error.IsObject(), "an error that is not an object: " + where);
    for (const char* name : {"Field", "Message", "Value", "Index"}) {
      KRV_FUZZ_CHECK(IsString(FirstMember(error, name)), std::string("an error without \"") + name + "\": " + where);
    }
  }
}

// Relies on CheckErrors having run on the same array, since FirstMember needs each error to be an
// object.
bool HasUnknownModeError(const Value& root) {
  const Value* errors = FirstMember(root, "Errors");
  if (errors == nullptr || !errors->IsArray()) return false;
  for (const Value& error : errors->GetArray()) {
    const Value* message = FirstMember(error, "Message");
    if (IsString(message) && std::string_view(message->GetString(), message->GetStringLength()) == kUnknownMode) {
      return true;
    }
  }
  return false;
}

void CheckResponse(const std::string& response, const RequestShape& shape, Routing routing, const char* request) {
  const std::string where = "response: " + Excerpt(response) + "\n  request: " + Excerpt(request);
  rapidjson::Document document;
  // The iterative parser keeps its nesting on the heap, so deeply nested input cannot exhaust the
  // call stack.
  document.Parse<rapidjson::kParseIterativeFlag>(response.c_str());
  KRV_FUZZ_CHECK(!document.HasParseError(), std::string("not JSON (") +
                                                rapidjson::GetParseError_En(document.GetParseError()) + "): " + where);
  KRV_FUZZ_CHECK(document.IsObject(), "not an object: " + where);
  if (!shape.wellShaped) {
    KRV_FUZZ_CHECK(response == "{}", "a request of the wrong shape not answered {}: " + where);
    return;
  }
  // Also guarantees that the first and last members read below exist and are distinct.
  KRV_FUZZ_CHECK(document.MemberCount() >= 2, "a well-shaped request answered without members: " + where);
  KRV_FUZZ_CHECK(document.MemberBegin()->name == "Success" && document.MemberBegin()->value.IsBool(),
                 "\"Success\" does not come first: " + where);
  const Value* errors = FirstMember(document, "Errors");
  if (errors != nullptr) CheckErrors(*errors, where);

  const auto& last = *(document.MemberEnd() - 1);
  KRV_FUZZ_CHECK(last.name == "Episodes" && last.value.IsArray(), "\"Episodes\" does not come last: " + where);
  KRV_FUZZ_CHECK(last.value.Size() == shape.episodes,
                 std::to_string(last.value.Size()) + " episodes for " + std::to_string(shape.episodes) + ": " + where);
  for (const Value& episode : last.value.GetArray()) {
    KRV_FUZZ_CHECK(episode.IsObject() && IsBool(FirstMember(episode, "Success")), "an episode without \"Success\": " + where);
    const Value* episodeErrors = FirstMember(episode, "Errors");
    if (episodeErrors != nullptr) CheckErrors(*episodeErrors, where);
  }
  // The check works both ways: a routed mode must not bring the unknown-mode error, and anything
  // else must. Under a routing other than kModes, even "APC" has to be reported as unknown.
  const bool routed = routing == Routing::kModes && shape.modeName;
  KRV_FUZZ_CHECK(HasUnknownModeError(document) == !routed,
                 std::string(routed ? "a mode name not routed: " : "an unknown mode not reported: ") + where);
}

}  // namespace

RequestShape ReadRequestShape(const char* text) {
  RequestShape shape;
  if (text == nullptr) return shape;
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag>(text);
  if (document.HasParseError() || !document.IsObject()) return shape;
  const Value* group = FirstMember(document, "Group");
  const Value* spell = FirstMember(document, "Spell");
  if (!IsString(group) || spell == nullptr || !spell->IsObject()) return shape;
  size_t episodes = 0;
  // Each member whose name starts with "Episodes" counts, duplicates included: lists of 2 and 1
  // elements make 3 expected episodes. One that is not an array, or holds a non-object, spoils the
  // whole shape.
  for (auto member = spell->MemberBegin(); member != spell->MemberEnd(); ++member) {
    // Names other than the root's are cut at their first NUL.
    if (!std::string_view(member->name.GetString()).starts_with("Episodes")) continue;
    if (!member->value.IsArray()) return shape;
    for (const Value& element : member->value.GetArray()) {
      if (!element.IsObject()) return shape;
    }
    episodes += member->value.Size();
  }
  const std::string_view mode(group->GetString());
  // Set only once every check has passed; the early returns leave the shape as it was constructed.
  shape.wellShaped = true;
  shape.episodes = episodes;
  shape.modeName = mode == "APC" || mode == "NAC";
  return shape;
}

std::string CheckedProcess(const char* request, uint32_t seed, Routing routing) {
  const std::string full = FullResponse(request);
  CheckResponse(full, ReadRequestShape(request), routing, request);
  const uint32_t nearLength = static_cast<uint32_t>(full.size()) + 1;
  // Gives 0 to 3, so a response of 300 bytes is tried at 301, 300, 299 or 298, around the edge
  // between fitting and being cut. The comparison in the next call keeps a very short response
  // from wrapping the unsigned subtraction.
  const uint32_t back = (seed >> 13) % 4;
  CheckCapacity(request, nearLength > back ? nearLength - back : 0, full);
  CheckCapacity(request, seed % kSmallCapacities, full);
  return full;
}

// Depends on the bytes alone, so a saved input replays with the same capacities. The
// multiplication wraps modulo 2^32, and empty input returns the starting value.
uint32_t Fnv1a(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 16777619u;
  }
  return hash;
}

std::string WholeAnswer(host::ExportCall::Export call, const char* name, size_t capacity, const char* request) {
  host::ExportCall buffer(call, capacity);
  host::ExportCall::Answer answer;
  // Carries the failure out of the handler, so that a missing answer ends in FailCheck with the
  // export's name instead of as an exception.
  bool answered = true;
  try {
    answer = buffer.Process(request);
  } catch (const host::ExportCall::NoAnswer&) {
    answered = false;
  }
  KRV_FUZZ_CHECK(answered, std::string(name) + " answered 0 with an ample buffer");
  return std::string(answer.response);
}

}  // namespace krv::fuzzing
