#ifndef KRV_TOOLS_COMMON_JSON_H_
#define KRV_TOOLS_COMMON_JSON_H_

// The tools' accessors over rapidjson values, which check a value's type
// before reading it, so that no response, whatever its shape, reaches a
// rapidjson assertion. rapidjson itself, and its one configuration, come from
// util/json.h (the krv_json target, which krv_tool_common links).

#include <string_view>

#include "util/json.h"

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
