#ifndef KRV_TABLES_CONDITION_KIND_H_
#define KRV_TABLES_CONDITION_KIND_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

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

// What a condition reads from the episode.
enum class ConditionInput : uint8_t {
  kNothing,   // it always holds
  kDataItem,  // the item its row names
  kDgvp,      // the dominant procedure "DGVP" (a procedure code), whatever the row names
};

// Which codes the positions [firstPosition, lastPosition] pick.
enum class PositionUse : uint8_t {
  kNone,      // positions are not read
  kDataItem,  // those of the data item, unless it is a single text (read whole)
  kProcedure, // those of "Procedure"
};

// What the threshold is compared with.
enum class ThresholdUse : uint8_t {
  kNone,
  kMinimumSum,      // the sum of the list values must reach it
  kDistinctLevels,  // a nest must reach that many distinct list values
  kNestDepth,       // the dominant procedure's nest must go deeper than it
};

// What each kind means, in the terms that every evaluator and check asks:
// one row per kind, in the enum's order. A kind is added here (a row and its
// enumerator), then in VisitConditionKind below; each concern that acts per
// kind (the plain evaluation in CodeToGroupLookup, the indexed engine's
// compilation, the explanation) is an overload set on ConditionKindTag, so
// that it does not build until it has the new kind's code, and the engine
// comparison test generates rows of every kind of this table.
struct ConditionKindInfo {
  ConditionKind kind;
  std::string_view text;  // the type text, as table files spell it
  ConditionInput input;
  PositionUse positions;
  ThresholdUse threshold;
  // Reads its list item from the gate on ("GateTriggerField" must name the
  // item, "GateTriggerPos" is the zero-based index of the gate), not by
  // positions; a gate position that is not a number appends an error.
  bool gated;
  // Reads the qualifier codes ("Approach", "Site") that may follow a code.
  bool qualifiers;
  // Counts each code text once (the sum of distinct codes).
  bool distinct;
  // Looks in the data item's "Old" list as well (dataItem + "Old").
  bool oldList;
  // A single text that it reads and the episode lacks appends a
  // missing-item error (DGVP kinds: "DGVP", or "Procedure" for the nest).
  bool reportsMissingItem;
};

inline constexpr std::array<ConditionKindInfo, 10> kConditionKinds = {{
    // kind, text, input, positions, threshold, gated, qualifiers, distinct, oldList, reportsMissingItem
    {ConditionKind::kDataItemInList, "DataItemInList", ConditionInput::kDataItem, PositionUse::kDataItem,
     ThresholdUse::kNone, false, false, false, false, true},
    {ConditionKind::kNestedDataItemInList, "NestedDataItemInList", ConditionInput::kDataItem,
     PositionUse::kDataItem, ThresholdUse::kDistinctLevels, false, true, false, false, false},
    {ConditionKind::kDgvpInList, "DGVPInList", ConditionInput::kDgvp, PositionUse::kNone, ThresholdUse::kNone,
     false, false, false, false, true},
    {ConditionKind::kNestedDgvpInList, "NestedDGVPInList", ConditionInput::kDgvp, PositionUse::kProcedure,
     ThresholdUse::kNestDepth, false, true, false, false, true},
    {ConditionKind::kTrue, "True", ConditionInput::kNothing, PositionUse::kNone, ThresholdUse::kNone, false, false,
     false, false, false},
    {ConditionKind::kSumListValues, "SumListValues", ConditionInput::kDataItem, PositionUse::kDataItem,
     ThresholdUse::kMinimumSum, false, false, false, false, false},
    {ConditionKind::kSumDistinctValues, "SumDistinctValues", ConditionInput::kDataItem, PositionUse::kDataItem,
     ThresholdUse::kMinimumSum, false, false, true, false, false},
    {ConditionKind::kRelDataItemInList, "RelDataItemInList", ConditionInput::kDataItem, PositionUse::kNone,
     ThresholdUse::kNone, true, true, false, false, false},
    {ConditionKind::kAllDataItemInList, "AllDataItemInList", ConditionInput::kDataItem, PositionUse::kDataItem,
     ThresholdUse::kNone, false, false, false, true, true},
    {ConditionKind::kNextDataItemInList, "NextDataItemInList", ConditionInput::kDataItem, PositionUse::kNone,
     ThresholdUse::kNone, true, false, false, false, false},
}};

// The row of a kind.
constexpr const ConditionKindInfo& KindInfo(ConditionKind kind) {
  return kConditionKinds[static_cast<size_t>(kind)];
}

namespace condition_kind_internal {
constexpr bool RowsInEnumOrder() {
  for (size_t i = 0; i < kConditionKinds.size(); ++i) {
    if (static_cast<size_t>(kConditionKinds[i].kind) != i) return false;
  }
  return true;
}
}  // namespace condition_kind_internal
static_assert(condition_kind_internal::RowsInEnumOrder(), "kConditionKinds is indexed by the kind");

// A kind as a type, for the per-kind overloads of the concerns.
template <ConditionKind K>
using ConditionKindTag = std::integral_constant<ConditionKind, K>;

// Calls `visitor(ConditionKindTag<kind>{})` and returns what it returns: the
// one switch over the kinds. Its cases are the rows of kConditionKinds. It is
// always inlined, so that a per-condition dispatch through it is the switch
// itself, with the visitor's members in registers, not a call.
template <typename Visitor>
[[gnu::always_inline]] constexpr decltype(auto) VisitConditionKind(ConditionKind kind, Visitor&& visitor) {
  static_assert(kConditionKinds.size() == 10, "every row of kConditionKinds needs its case here");
  using K = ConditionKind;
  switch (kind) {
    case K::kDataItemInList: return visitor(ConditionKindTag<K::kDataItemInList>{});
    case K::kNestedDataItemInList: return visitor(ConditionKindTag<K::kNestedDataItemInList>{});
    case K::kDgvpInList: return visitor(ConditionKindTag<K::kDgvpInList>{});
    case K::kNestedDgvpInList: return visitor(ConditionKindTag<K::kNestedDgvpInList>{});
    case K::kTrue: return visitor(ConditionKindTag<K::kTrue>{});
    case K::kSumListValues: return visitor(ConditionKindTag<K::kSumListValues>{});
    case K::kSumDistinctValues: return visitor(ConditionKindTag<K::kSumDistinctValues>{});
    case K::kRelDataItemInList: return visitor(ConditionKindTag<K::kRelDataItemInList>{});
    case K::kAllDataItemInList: return visitor(ConditionKindTag<K::kAllDataItemInList>{});
    case K::kNextDataItemInList: return visitor(ConditionKindTag<K::kNextDataItemInList>{});
  }
  // A ConditionKind holds only the values above: ParseConditionKind makes no
  // other.
  __builtin_unreachable();
}

// The type text of a kind, as table files spell it (explanations name kinds
// by it).
std::string_view ConditionKindText(ConditionKind kind);

// Recognises a type text without regard to ASCII letter case; nothing for any
// other text.
std::optional<ConditionKind> ParseConditionKind(std::string_view text);

}  // namespace krv

#endif  // KRV_TABLES_CONDITION_KIND_H_
