#ifndef KRV_TOOLS_COMMON_JSON_H_
#define KRV_TOOLS_COMMON_JSON_H_

// The one place where the tools include rapidjson. A misuse that rapidjson
// only asserts (reading a value as the wrong type) throws here instead of
// becoming undefined behaviour in a release build; the accessors below check
// types first, so that never happens on any response.

#include <stdexcept>
#include <string_view>

#ifndef RAPIDJSON_ASSERT
#define RAPIDJSON_ASSERT(x) \
  ((x) ? static_cast<void>(0) : throw std::logic_error("rapidjson assertion failed: " #x))
#endif
#define RAPIDJSON_HAS_STDSTRING 1

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace krv::tools {

// The member `name` of `object`, or null when `object` is not an object or
// has no such member.
inline const rapidjson::Value* FindMember(const rapidjson::Value& object, std::string_view name) {
  if (!object.IsObject()) return nullptr;
  auto member = object.FindMember(
      rapidjson::Value(rapidjson::StringRef(name.data(), static_cast<rapidjson::SizeType>(name.size()))));
  return member == object.MemberEnd() ? nullptr : &member->value;
}

// The text of a string value with every byte (a NUL included), or the empty
// text when the value is missing or not a string.
inline std::string_view StringOf(const rapidjson::Value* value) {
  if (value == nullptr || !value->IsString()) return {};
  return {value->GetString(), value->GetStringLength()};
}

// A boolean member; false when missing or not a boolean.
inline bool TrueMember(const rapidjson::Value& object, std::string_view name) {
  const rapidjson::Value* value = FindMember(object, name);
  return value != nullptr && value->IsBool() && value->GetBool();
}

}  // namespace krv::tools

#endif  // KRV_TOOLS_COMMON_JSON_H_
