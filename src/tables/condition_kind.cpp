/*
 * Maps a condition kind to its type text and a text back to its kind, both through the rows of
 * kConditionKinds, so a new row needs no change here.
 */
#include "tables/condition_kind.h"

namespace krv {

namespace {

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
  return KindInfo(kind).text;
}

std::optional<ConditionKind> ParseConditionKind(std::string_view text) {
  // Nearly every row spells its type as the table does: try that first.
  for (const ConditionKindInfo& info : kConditionKinds) {
    if (text == info.text) return info.kind;
  }
  // Reached only without an exact match: "true" fails against "True" above and matches here, as
  // both fold to "TRUE".
  for (const ConditionKindInfo& info : kConditionKinds) {
    if (EqualIgnoringAsciiCase(text, info.text)) return info.kind;
  }
  return std::nullopt;
}

}  // namespace krv
