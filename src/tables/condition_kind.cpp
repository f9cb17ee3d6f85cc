/*
 * Turns condition kinds into type texts and back through one array indexed by the enum's number,
 * so the array and the enum must keep the same order.
 */
#include "tables/condition_kind.h"

namespace krv {

namespace {

constexpr std::string_view kTypeTexts[] = {
    "DataItemInList",    "NestedDataItemInList", "DGVPInList",        "NestedDGVPInList",
    "True",              "SumListValues",        "SumDistinctValues", "RelDataItemInList",
    "AllDataItemInList", "NextDataItemInList",
};

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view ConditionKindText(ConditionKind kind) {
  // There is no range check: the kind must be one of the enum's values, 0 to 9.
  return kTypeTexts[static_cast<int32_t>(kind)];
}

std::optional<ConditionKind> ParseConditionKind(std::string_view text) {
  // Nearly every row spells its type as the table does: try that first.
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kTypeTexts)); ++i) {
    if (text == kTypeTexts[i]) return static_cast<ConditionKind>(i);
  }
  // Reached only when no text matched exactly: "true" fails above, then matches position 4 here
  // and gives kTrue.
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kTypeTexts)); ++i) {
    if (EqualIgnoringAsciiCase(text, kTypeTexts[i])) return static_cast<ConditionKind>(i);
  }
  return std::nullopt;
}

}  // namespace krv
