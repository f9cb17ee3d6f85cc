#ifndef KRV_TABLES_CONDITION_KIND_H_
#define KRV_TABLES_CONDITION_KIND_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace krv {

// The ten kinds of rule condition; the numbers are the order in which the
// type texts are tried.
enum class ConditionKind : int32_t {
  kDataItemInList = 0,
  kNestedDataItemInList = 1,
  kDgvpInList = 2,
  kNestedDgvpInList = 3,
  kTrue = 4,
  kSumListValues = 5,
  kSumDistinctValues = 6,
  kRelDataItemInList = 7,
  kAllDataItemInList = 8,
  kNextDataItemInList = 9,
};

// The type text of a kind, as table files spell it (explanations name kinds
// by it).
std::string_view ConditionKindText(ConditionKind kind);

// Recognises a type text without regard to ASCII letter case; nothing for any
// other text.
std::optional<ConditionKind> ParseConditionKind(std::string_view text);

}  // namespace krv

#endif  // KRV_TABLES_CONDITION_KIND_H_
