#ifndef KRV_RECORD_FIELD_TYPES_H_
#define KRV_RECORD_FIELD_TYPES_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace krv {

// Item types: which map of a record holds an item of a given name. The
// values are the fixed item type numbers; kNone (0) stands for a name
// without an item type where a type is needed.
enum class FieldType : int32_t {
  kNone = 0,
  kSingleText = 1,  // DataRecord::items
  kTextList = 2,    // DataRecord::itemLists
};

// The item type of `name` (exact, case-sensitive), or nothing for a name
// without one. The table is constant and built into the library.
std::optional<FieldType> GetFieldType(std::string_view name);

// As GetFieldType, with kNone for a name without an item type.
inline FieldType GetFieldTypeOrNone(std::string_view name) { return GetFieldType(name).value_or(FieldType::kNone); }

// The names with an item type are numbered 0 .. kFieldCount - 1, so that a
// name can be resolved once (when a rule is loaded) and its items then found
// by number. -1 for a name without an item type.
inline constexpr int32_t kFieldCount = 19;
int32_t FieldIndex(std::string_view name);
// The name numbered `index` (0 .. kFieldCount - 1); empty for any other.
std::string_view FieldName(int32_t index);

}  // namespace krv

#endif  // KRV_RECORD_FIELD_TYPES_H_
