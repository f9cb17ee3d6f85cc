// The table of condition kinds: every row reads back through the type texts,
// and its properties agree with one another.

#include "tables/condition_kind.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace krv {
namespace {

TEST(ConditionKindTest, EveryRowParsesBackToItsKind) {
  std::set<std::string_view> texts;
  for (const ConditionKindInfo& info : kConditionKinds) {
    EXPECT_TRUE(texts.insert(info.text).second) << "type text " << info.text << " twice";
    EXPECT_EQ(ConditionKindText(info.kind), info.text);
    EXPECT_EQ(ParseConditionKind(info.text), info.kind) << info.text;
    std::string upper(info.text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(ParseConditionKind(upper), info.kind) << upper;
  }
}

TEST(ConditionKindTest, VisitReachesTheKindsOwnTag) {
  for (const ConditionKindInfo& info : kConditionKinds) {
    EXPECT_EQ(VisitConditionKind(info.kind, [](auto tag) { return decltype(tag)::value; }), info.kind)
        << info.text;
  }
}

// What the evaluators rely on: a kind reads positions, a gate or nothing at
// all, in one consistent way.
TEST(ConditionKindTest, PropertiesAgree) {
  for (const ConditionKindInfo& info : kConditionKinds) {
    if (info.input == ConditionInput::kNothing) {
      EXPECT_EQ(info.positions, PositionUse::kNone) << info.text;
      EXPECT_EQ(info.threshold, ThresholdUse::kNone) << info.text;
      EXPECT_FALSE(info.gated || info.qualifiers || info.distinct || info.oldList || info.reportsMissingItem)
          << info.text;
    }
    // A gated kind walks from the gate, not over positions.
    if (info.gated) {
      EXPECT_EQ(info.positions, PositionUse::kNone) << info.text;
    }
    // Only the "Procedure" positions of the dominant procedure's nest are
    // read apart from the data item.
    if (info.positions == PositionUse::kProcedure) {
      EXPECT_EQ(info.input, ConditionInput::kDgvp) << info.text;
    }
    if (info.distinct) {
      EXPECT_EQ(info.threshold, ThresholdUse::kMinimumSum) << info.text;
    }
    if (info.oldList) {
      EXPECT_EQ(info.input, ConditionInput::kDataItem) << info.text;
    }
  }
}

}  // namespace
}  // namespace krv
