/*
 * Checks, mostly through tables of cases, how a lookup prepared with an approach and a site list
 * decides rule conditions against an episode. Each table row goes through the fixture, which
 * builds the list, the rule and the episode afresh, evaluates once and compares both the result
 * and the exact errors left in the episode. The other tests build rules and lookups by hand for
 * what one condition cannot show: stopping at the first failed condition, errors that add up over
 * evaluations, and how a new preparation replaces the qualifier lists.
 */
#include "rules/code_to_group_lookup.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <utility>

#include "tables/reference_data.h"
#include "support/table_fixture.h"

namespace krv {
namespace {

// A named list built in memory: code to value.
CodeValueMap MakeList(std::initializer_list<std::pair<const char*, int32_t>> entries) {
  CodeValueMap list;
  for (const auto& [code, value] : entries) list.Set(code, value);
  return list;
}

// Qualifier codes: approach Y1, Y2, Q; site Z1, Z2, R, S, S1, S2 (listed
// without values, as -1).
const CodeValueMap kApproach = MakeList({{"Y1", -1}, {"Y2", -1}, {"Q", -1}});
const CodeValueMap kSite = MakeList({{"Z1", -1}, {"Z2", -1}, {"R", -1}, {"S", -1}, {"S1", -1}, {"S2", -1}});

// One evaluation through a view of its own, as the rule sets evaluate.
bool Evaluate(const CodeToGroupLookup& lookup, Episode& episode, const Rule* rule) {
  // The view works on the caller's episode, which is why the tests can read the reported errors
  // from the episode afterwards.
  EpisodeView view(episode);
  return lookup.EvaluateRule(view, rule);
}

// The condition keeps the list pointer it is given, so the list must outlive every evaluation of
// the rule. Without further arguments the condition covers position 1 only and has threshold 0.
RuleCondition MakeCondition(ConditionKind kind, const char* item, const CodeValueMap* list, int32_t first = 1,
                            int32_t last = 1, int16_t threshold = 0) {
  RuleCondition condition;
  condition.kind = kind;
  condition.SetDataItem(item);
  condition.list = list;
  condition.firstPosition = first;
  condition.lastPosition = last;
  condition.threshold = threshold;
  return condition;
}

// One row of a case table. The rows are filled by position in braces, so the order of the fields
// is part of every row, and a field added in the middle means changing all tables.
struct ConditionCase {
  const char* name;
  ConditionKind kind;
  const char* item;
  int32_t first, last;
  int16_t threshold;
  std::map<std::string, int32_t> list;  // the condition's list: code to value
  // Single texts by item name. An item left out is absent from the episode, which differs from one
  // set to an empty text: for DGVP the first reports an error and the second does not.
  std::map<std::string, std::string> items;
  // Lists by item name, in position order. The fixture stores them whatever the type of the item,
  // so a row can give the single-valued Age a list, as one of the gate cases does.
  std::map<std::string, std::vector<std::string>> itemLists;
  bool expected;
  // The whole vector is compared in order, so an empty one demands that nothing was reported.
  std::vector<std::string> errors;  // "Field|Message|Value" as presented
};

class CodeToGroupLookupTest : public ::testing::Test {
 protected:
  // Prepares with the qualifier lists and evaluates a one-condition rule,
  // whose list is the case's, on an episode built from the case.
  void Run(const ConditionCase& c) {
    CodeToGroupLookup lookup;
    // A failed ASSERT leaves Run only; the calling test still goes on to its next case.
    ASSERT_TRUE(lookup.Prepare(&kApproach, &kSite));
    CodeValueMap tested;
    for (const auto& [code, value] : c.list) tested.Set(code, value);

    Rule rule;
    rule.conditions.push_back(MakeCondition(c.kind, c.item, &tested, c.first, c.last, c.threshold));

    Episode episode;
    for (const auto& [name, value] : c.items) episode.SetItem(name, value);
    for (const auto& [name, values] : c.itemLists) episode.GetOrAddItemList(name) = values;
    // Evaluated once per case, since each further evaluation would append its errors again.
    EXPECT_EQ(Evaluate(lookup, episode, &rule), c.expected) << c.name;
    std::vector<std::string> errors;
    for (const ErrorRecord& e : episode.errors) {
      errors.push_back(e.field + "|" + std::string(e.PresentedMessage()) + "|" + std::string(e.PresentedValue()));
    }
    EXPECT_EQ(errors, c.errors) << c.name;
  }
};

using K = ConditionKind;
// Positions count from 1, so the range 2 to 3 covers B and C but neither A nor D.
const std::vector<std::string> kD = {"A", "B", "C", "D"};

// Both ends of the range belong to it, and a range whose first position is above its last matches
// nothing. What is missing matters by kind of item: an absent list fails silently, while an absent
// single text fails with an error. A name without an item type, such as CSNum or the lower-case
// sex, fails silently even though the episode holds a matching text.
TEST_F(CodeToGroupLookupTest, DataItemInList) {
  const ConditionCase cases[] = {
      {"range 2-3 misses D", K::kDataItemInList, "Diagnosis", 2, 3, 0, {{"D", 1}}, {}, {{"Diagnosis", kD}}, false, {}},
      {"range 2-3 finds C", K::kDataItemInList, "Diagnosis", 2, 3, 0, {{"C", 1}}, {}, {{"Diagnosis", kD}}, true, {}},
      {"first > last", K::kDataItemInList, "Diagnosis", 3, 2, 0, {{"C", 1}}, {}, {{"Diagnosis", kD}}, false, {}},
      {"absent list item: no error", K::kDataItemInList, "Diagnosis", 1, 9, 0, {{"C", 1}}, {}, {}, false, {}},
      {"single text in list", K::kDataItemInList, "Age", 1, 1, 0, {{"70", 1}}, {{"Age", "70"}}, {}, true, {}},
      {"single text case-sensitive", K::kDataItemInList, "SEX", 1, 1, 0, {{"m", 1}}, {{"SEX", "M"}}, {}, false, {}},
      {"absent single text", K::kDataItemInList, "Age", 1, 1, 0, {{"70", 1}}, {}, {}, false,
       {"Age|Episode does not contain field: Age|"}},
      {"name without item type", K::kDataItemInList, "CSNum", 1, 1, 0, {{"1", 1}}, {{"CSNum", "1"}}, {}, false, {}},
      {"lower-case name has no type", K::kDataItemInList, "sex", 1, 1, 0, {{"1", 1}}, {{"sex", "1"}}, {}, false, {}},
  };
  for (const auto& c : cases) Run(c);
}

// The sum must reach the threshold, not exceed it. For X, X, Y with X=2 and Y=5 the plain sum is
// 2+2+5=9 and meets 9, while the distinct sum is 2+5=7 and meets only 7. Codes that are not listed
// add nothing, so a threshold of 0 holds for a present item without hits, yet an absent item fails
// even then. Two times INT32_MAX plus 5 would wrap to 3 in 32 bits and miss the threshold of 100,
// so the sum needs a wider type.
TEST_F(CodeToGroupLookupTest, Sums) {
  const std::vector<std::string> xxy = {"X", "X", "Y"};
  const ConditionCase cases[] = {
      {"sum counts repeats", K::kSumListValues, "Diagnosis", 1, 3, 9, {{"X", 2}, {"Y", 5}}, {}, {{"Diagnosis", xxy}}, true, {}},
      {"distinct sum", K::kSumDistinctValues, "Diagnosis", 1, 3, 9, {{"X", 2}, {"Y", 5}}, {}, {{"Diagnosis", xxy}}, false, {}},
      {"distinct sum reaches 7", K::kSumDistinctValues, "Diagnosis", 1, 3, 7, {{"X", 2}, {"Y", 5}}, {}, {{"Diagnosis", xxy}}, true, {}},
      {"range limits the sum", K::kSumListValues, "Diagnosis", 2, 2, 3, {{"X", 2}, {"Y", 5}}, {}, {{"Diagnosis", xxy}}, false, {}},
      {"threshold 0, nothing listed", K::kSumListValues, "Diagnosis", 1, 3, 0, {{"Q", 2}}, {}, {{"Diagnosis", xxy}}, true, {}},
      {"absent item", K::kSumListValues, "Diagnosis", 1, 3, 0, {{"X", 2}}, {}, {}, false, {}},
      {"no wrap-around", K::kSumListValues, "Diagnosis", 1, 3, 100, {{"X", INT32_MAX}}, {}, {{"Diagnosis", xxy}}, true, {}},
      {"negative values", K::kSumListValues, "Diagnosis", 1, 3, 0, {{"X", -1}}, {}, {{"Diagnosis", xxy}}, false, {}},
      {"last position INT32_MAX", K::kSumListValues, "Diagnosis", 1, INT32_MAX, 9, {{"X", 2}, {"Y", 5}}, {}, {{"Diagnosis", xxy}}, true, {}},
  };
  for (const auto& c : cases) Run(c);
}

// The threshold is the number of levels to reach. A code with value 1 heads a nest, and the
// qualifier codes after it supply the higher levels. In H, Q, R the head gives level 1, Q is a
// qualifier without a value in the tested list and is passed over, and R gives level 2, so
// threshold 2 is met. X is no qualifier and ends the nest, after which another H may start a new
// one. R and S share level 2, so H, R, S reaches two levels and not three.
TEST_F(CodeToGroupLookupTest, NestedLevels) {
  const ConditionCase cases[] = {
      {"head, unlisted approach, site 2", K::kNestedDataItemInList, "Procedure", 1, 9, 2, {{"H", 1}, {"R", 2}}, {},
       {{"Procedure", {"H", "Q", "R"}}}, true, {}},
      {"non-qualifier breaks the nest", K::kNestedDataItemInList, "Procedure", 1, 9, 2, {{"H", 1}, {"R", 2}}, {},
       {{"Procedure", {"H", "X", "R"}}}, false, {}},
      {"value above threshold not counted", K::kNestedDataItemInList, "Procedure", 1, 9, 2, {{"H", 1}, {"R", 3}}, {},
       {{"Procedure", {"H", "R"}}}, false, {}},
      {"a second head after a break", K::kNestedDataItemInList, "Procedure", 1, 9, 2, {{"H", 1}, {"R", 2}}, {},
       {{"Procedure", {"H", "X", "H", "R"}}}, true, {}},
      {"repeated level counts once", K::kNestedDataItemInList, "Procedure", 1, 9, 3, {{"H", 1}, {"R", 2}, {"S", 2}}, {},
       {{"Procedure", {"H", "R", "S"}}}, false, {}},
      {"past last position", K::kNestedDataItemInList, "Procedure", 1, 2, 2, {{"H", 1}, {"R", 2}}, {},
       {{"Procedure", {"H", "Q", "R"}}}, false, {}},
      {"head before first position", K::kNestedDataItemInList, "Procedure", 2, 9, 2, {{"H", 1}, {"R", 2}}, {},
       {{"Procedure", {"H", "R"}}}, false, {}},
      {"absent item", K::kNestedDataItemInList, "Procedure", 1, 9, 2, {{"H", 1}}, {}, {}, false, {}},
  };
  for (const auto& c : cases) Run(c);
}

// The in-list kind tests the DGVP text itself; its data item shows up only in the error message.
// The nested kind looks for the DGVP code within the item's list and takes levels strictly in
// turn. With P=1, S1=3, S2=2 the walk needs level 2 after P, passes over S1 and takes S2, which
// meets threshold 2. Threshold 3 fails, because S1 has already gone by. A repeated DGVP code ends
// the search, unlike a second head in the plain nested kind.
TEST_F(CodeToGroupLookupTest, DgvpKinds) {
  const ConditionCase cases[] = {
      {"dgvp in list", K::kDgvpInList, "Procedure", 1, 1, 0, {{"P", 1}}, {{"DGVP", "P"}}, {}, true, {}},
      {"dgvp absent", K::kDgvpInList, "Procedure", 1, 1, 0, {{"P", 1}}, {}, {}, false,
       {"Procedure|Episode does not contain field DGVP Procedure|"}},
      {"empty dgvp is tested, no error", K::kDgvpInList, "X", 1, 1, 0, {{"P", 1}}, {{"DGVP", ""}}, {}, false, {}},
      {"nest headed by dgvp", K::kNestedDgvpInList, "Procedure", 1, 9, 2, {{"P", 1}, {"S", 2}}, {{"DGVP", "P"}},
       {{"Procedure", {"P", "S"}}}, true, {}},
      {"dgvp not the head", K::kNestedDgvpInList, "Procedure", 1, 9, 2, {{"P", 1}, {"S", 2}}, {{"DGVP", "S"}},
       {{"Procedure", {"P", "S"}}}, false, {}},
      {"qualifier of another level passed over", K::kNestedDgvpInList, "Procedure", 1, 9, 2,
       {{"P", 1}, {"S1", 3}, {"S2", 2}}, {{"DGVP", "P"}}, {{"Procedure", {"P", "S1", "S2"}}}, true, {}},
      {"second dgvp ends it", K::kNestedDgvpInList, "Procedure", 1, 9, 2, {{"P", 1}, {"S", 2}}, {{"DGVP", "P"}},
       {{"Procedure", {"P", "X", "P", "S"}}}, false, {}},
      {"levels must rise in order", K::kNestedDgvpInList, "Procedure", 1, 9, 3, {{"P", 1}, {"S1", 3}, {"S2", 2}},
       {{"DGVP", "P"}}, {{"Procedure", {"P", "S1", "S2"}}}, false, {}},
      {"procedure absent", K::kNestedDgvpInList, "Proc", 1, 9, 2, {{"P", 1}}, {{"DGVP", "P"}}, {}, false,
       {"Proc|Episode does not contain field DGVP Proc|"}},
  };
  for (const auto& c : cases) Run(c);
}

// The gate position counts from 0, unlike the positions of a condition: gate 0 is A, and the next
// entry is B. The condition's own range does not limit these kinds, as B and Z1 match under the
// range 1 to 1. A leading space, a plus sign and trailing letters are accepted, so " +1xyz" reads
// as 1 and tests C. Text without digits or outside 32 bits is an error, but 2147483647 is valid
// and simply has nothing after it, so stepping to the next entry must not overflow.
TEST_F(CodeToGroupLookupTest, GateKinds) {
  const std::vector<std::string> abc = {"A", "B", "C"};
  // Both gate items are set together here, with Procedure as the gated field; cases for another
  // field or for no gate write their items out.
  auto gate = [](const char* pos) {
    return std::map<std::string, std::string>{{"GateTriggerField", "Procedure"}, {"GateTriggerPos", pos}};
  };
  const ConditionCase cases[] = {
      {"next after 0 is B", K::kNextDataItemInList, "Procedure", 1, 1, 0, {{"B", 1}}, gate("0"), {{"Procedure", abc}}, true, {}},
      {"next after 0 is not A", K::kNextDataItemInList, "Procedure", 1, 1, 0, {{"A", 1}, {"C", 1}}, gate("0"),
       {{"Procedure", abc}}, false, {}},
      {"nothing after the last", K::kNextDataItemInList, "Procedure", 1, 1, 0, {{"C", 1}}, gate("2"), {{"Procedure", abc}}, false, {}},
      {"negative gate tests the first", K::kNextDataItemInList, "Procedure", 1, 1, 0, {{"A", 1}}, gate("-1"),
       {{"Procedure", abc}}, true, {}},
      {"digits then letters", K::kNextDataItemInList, "Procedure", 1, 1, 0, {{"C", 1}}, gate(" +1xyz"), {{"Procedure", abc}}, true, {}},
      {"gate without digits", K::kNextDataItemInList, "Procedure", 1, 1, 0, {{"A", 1}}, gate("abc"), {{"Procedure", abc}}, false,
       {"GateTriggerPos|is invalid|abc"}},
      {"gate out of range", K::kRelDataItemInList, "Procedure", 1, 1, 0, {{"A", 1}}, gate("2147483648"), {{"Procedure", abc}}, false,
       {"GateTriggerPos|is invalid|2147483648"}},
      {"gate at INT32_MAX", K::kNextDataItemInList, "Procedure", 1, 1, 0, {{"A", 1}}, gate("2147483647"), {{"Procedure", abc}}, false, {}},
      {"gate of another item", K::kNextDataItemInList, "Procedure", 1, 1, 0, {{"B", 1}},
       {{"GateTriggerField", "Diagnosis"}, {"GateTriggerPos", "0"}}, {{"Procedure", abc}}, false, {}},
      {"no gate", K::kRelDataItemInList, "Procedure", 1, 1, 0, {{"B", 1}}, {}, {{"Procedure", abc}}, false, {}},
      {"rel: qualifier after gate in list", K::kRelDataItemInList, "Procedure", 1, 1, 0, {{"Z1", 1}}, gate("0"),
       {{"Procedure", {"A", "Y1", "Z1", "B"}}}, true, {}},
      {"rel: stops at non-qualifier", K::kRelDataItemInList, "Procedure", 1, 1, 0, {{"B", 1}}, gate("0"),
       {{"Procedure", {"A", "Y1", "Z1", "B"}}}, false, {}},
      {"rel on a single-valued item", K::kRelDataItemInList, "Age", 1, 1, 0, {{"B", 1}}, gate("0"), {{"Age", abc}}, false, {}},
  };
  for (const auto& c : cases) Run(c);
}

// For a list item this kind also searches the list named with "Old" appended, and a hit in either
// is enough. The main list may be absent without an error.
TEST_F(CodeToGroupLookupTest, AllDataItemInList) {
  const ConditionCase cases[] = {
      {"old list rescues", K::kAllDataItemInList, "Procedure", 1, 9, 0, {{"B", 1}}, {},
       {{"Procedure", {"A"}}, {"ProcedureOld", {"B"}}}, true, {}},
      {"neither list", K::kAllDataItemInList, "Procedure", 1, 9, 0, {{"C", 1}}, {},
       {{"Procedure", {"A"}}, {"ProcedureOld", {"B"}}}, false, {}},
      {"only the old list present", K::kAllDataItemInList, "Procedure", 1, 9, 0, {{"B", 1}}, {},
       {{"ProcedureOld", {"B"}}}, true, {}},
      {"single-valued item acts as DataItemInList", K::kAllDataItemInList, "Age", 1, 1, 0, {{"7", 1}}, {}, {}, false,
       {"Age|Episode does not contain field: Age|"}},
  };
  for (const auto& c : cases) Run(c);
}

TEST_F(CodeToGroupLookupTest, RuleShortCircuitsAndRepeatsErrors) {
  const CodeValueMap list = MakeList({{"x", 1}});
  // "Stop" fails on its first condition, before the one that would report the
  // absent "Age"; "Go" reaches it on every evaluation.
  Rule stop, go;
  // An absent Diagnosis list fails silently, so any error found after this rule can only come from
  // its second condition.
  stop.conditions = {MakeCondition(ConditionKind::kDataItemInList, "Diagnosis", &list),
                     MakeCondition(ConditionKind::kDataItemInList, "Age", &list)};
  go.conditions = {MakeCondition(ConditionKind::kTrue, "", &list),
                   MakeCondition(ConditionKind::kDataItemInList, "Age", &list)};
  CodeToGroupLookup lookup;
  ASSERT_TRUE(lookup.Prepare(&kApproach, &kSite));
  Episode episode;
  EXPECT_FALSE(Evaluate(lookup, episode, &stop));
  EXPECT_TRUE(episode.errors.empty()) << "the second condition must not run";
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Evaluate(lookup, episode, &go));
  EXPECT_EQ(episode.errors.size(), 3u) << "each evaluation appends its own error";
  EXPECT_FALSE(Evaluate(lookup, episode, nullptr));
  // Looking for the absent Age must leave the episode's items as they were; only the errors may
  // grow.
  EXPECT_TRUE(episode.items.empty()) << "no item was added";
}

// Being listed makes a code a qualifier, whatever its value: A1 has -1 and S1 has 2. The empty
// code counts as one although neither list holds it.
TEST_F(CodeToGroupLookupTest, QualifiersAndPrepare) {
  const CodeValueMap approach = MakeList({{"A1", -1}});
  const CodeValueMap site = MakeList({{"S1", 2}});
  CodeToGroupLookup lookup;
  ASSERT_TRUE(lookup.Prepare(&approach, &site));
  EXPECT_TRUE(lookup.IsQualifierCode(""));
  EXPECT_TRUE(lookup.IsQualifierCode("A1"));
  EXPECT_TRUE(lookup.IsQualifierCode("S1"));
  EXPECT_FALSE(lookup.IsQualifierCode("P1"));

  // A failed preparation still takes effect: the earlier site list is gone, so S1 is no longer
  // known, while the approach list just given is in use.
  EXPECT_FALSE(lookup.Prepare(&approach, nullptr));
  EXPECT_TRUE(lookup.IsQualifierCode("A1")) << "a given approach list is kept";
  EXPECT_FALSE(lookup.IsQualifierCode("S1"));
  EXPECT_FALSE(lookup.Prepare(nullptr, &site));
  EXPECT_FALSE(lookup.IsQualifierCode("A1")) << "a preparation first drops the earlier lists";
}

// The form that takes the reference data looks the two lists up by name.
TEST_F(CodeToGroupLookupTest, PrepareFindsTheNamedLists) {
  testing::TableDirectory dir;
  auto tables = testing::StandardTables();
  WriteTables(dir, tables);
  ReferenceData data;
  ASSERT_TRUE(data.Load(dir.path()));
  CodeToGroupLookup lookup;
  ASSERT_TRUE(lookup.Prepare(data));
  EXPECT_TRUE(lookup.IsQualifierCode("A1"));
  EXPECT_TRUE(lookup.IsQualifierCode("S1"));
  EXPECT_FALSE(lookup.IsQualifierCode("P1"));

  // The same directory now holds an Approach list but no Site list. Loading such tables succeeds,
  // and the missing list is noticed only when the lookup is prepared.
  tables = testing::TablesWithLists("Approach,A1,\n");
  WriteTables(dir, tables);
  ReferenceData noSite;
  ASSERT_TRUE(noSite.Load(dir.path()));
  EXPECT_FALSE(lookup.Prepare(noSite));
}

}  // namespace
}  // namespace krv
