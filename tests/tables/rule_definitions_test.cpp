/*
 * Checks how ReferenceData reads the rule definitions table into rules with conditions. LoadRules
 * writes a table directory around the text under test and loads it; the tests then look rules up
 * by name and compare what was stored. Together they pin down which cells carry over from the row
 * above, which rows are dropped, what ends the table and what makes the load fail. The parsing of
 * condition kinds is tested on its own, without files.
 */
#include <gtest/gtest.h>

#include "tables/reference_data.h"
#include "support/recording_diagnostics.h"
#include "support/table_fixture.h"

namespace krv {
namespace {

using Recorder = testing::RecordingDiagnostics;

// Gives the rules two lists to refer to, L1 and L2. No list is called "default", which the
// missing-list test depends on.
constexpr const char* kLists = "L1,a,1\nL2,b,1\nApproach,A,\nSite,S,\n";

// Loads `ruleDefs` with a minimal lists table; the trigger table is empty.
bool LoadRules(ReferenceData& data, const std::string& ruleDefs, Recorder* recorder = nullptr) {
  testing::TableDirectory dir;
  auto tables = testing::StandardTables();
  tables["Lists.csv.enc"] = kLists;
  tables["RuleDefs.csv.enc"] = ruleDefs;
  tables["TriggerAndRulesToHrg.csv.enc"] = "heading\n";
  WriteTables(dir, tables);
  return data.Load(dir.path(), recorder);
}

// Letter case is ignored, but the text must match to its end: a missing last letter or a trailing
// space gives no kind.
TEST(ParseConditionKindTest, CaseInsensitiveExactTexts) {
  EXPECT_EQ(ParseConditionKind("dataiteminlist"), ConditionKind::kDataItemInList);
  EXPECT_EQ(ParseConditionKind("NEXTDATAITEMINLIST"), ConditionKind::kNextDataItemInList);
  EXPECT_EQ(ParseConditionKind("DGVPInList"), ConditionKind::kDgvpInList);
  EXPECT_EQ(ParseConditionKind("true"), ConditionKind::kTrue);
  EXPECT_FALSE(ParseConditionKind("DataItemInLis"));
  EXPECT_FALSE(ParseConditionKind("DataItemInList "));
  EXPECT_FALSE(ParseConditionKind(""));
}

TEST(RuleDefinitionsTest, CarryOverAndConversions) {
  ReferenceData data;
  ASSERT_TRUE(LoadRules(data,
                        "Rule,Type,Item,First,Last,Threshold,List\n"  // heading: type is no kind
                        "R,DataItemInList,Diagnosis,2,99,3,L1\n"
                        "R,dataiteminlist,Procedure,,,,\n"      // positions and list carry, threshold 0
                        "R,SumListValues,Diagnosis,4,,65537,Default\n"  // last carries 99
                        "R,SumListValues,Diagnosis,x,5,7,L2\n"  // conversion failure: 1,1,0
                        "R,SumListValues,Diagnosis, 3,5,7,\n"   // a space is a failure too
                        "R,True,,,,65535,\n"
                        "R,True,,,,-1,\n"
                        ",True,,,,,\n"                          // no name: dropped
                        "R,DataItemInLis,Age,,,,\n"             // unknown type: dropped
                        "Other,DataItemInList,Age,,,,L1\n"
                        "R,AllDataItemInList,Procedure,,,,L2\n"));  // non-adjacent rows join R
  const Rule* rule = data.FindRule("R");
  ASSERT_NE(rule, nullptr);
  // Thresholds are stored in 16 bits, so 65537 becomes 65537 - 65536 = 1 and 65535 becomes -1, the
  // same as a written -1. One bad number resets both positions and the threshold together: `x,5,7`
  // gives 1, 1, 0 and not 1, 5, 7. An empty item does not carry over, as the True rows show.
  struct Expect {
    ConditionKind kind;
    const char* item;
    int32_t first, last;
    int16_t threshold;
    const char* list;
  } expected[] = {
      {ConditionKind::kDataItemInList, "Diagnosis", 2, 99, 3, "L1"},
      {ConditionKind::kDataItemInList, "Procedure", 2, 99, 0, "L1"},
      {ConditionKind::kSumListValues, "Diagnosis", 4, 99, 1, "L1"},
      {ConditionKind::kSumListValues, "Diagnosis", 1, 1, 0, "L2"},
      {ConditionKind::kSumListValues, "Diagnosis", 1, 1, 0, "L2"},
      {ConditionKind::kTrue, "", 1, 1, -1, "L2"},
      {ConditionKind::kTrue, "", 1, 1, -1, "L2"},
      {ConditionKind::kAllDataItemInList, "Procedure", 1, 1, 0, "L2"},
  };
  ASSERT_EQ(rule->conditions.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const RuleCondition& c = rule->conditions[i];
    const Expect& e = expected[i];
    EXPECT_EQ(c.kind, e.kind) << "condition " << i;
    EXPECT_EQ(c.dataItem, e.item) << "condition " << i;
    EXPECT_EQ(c.firstPosition, e.first) << "condition " << i;
    EXPECT_EQ(c.lastPosition, e.last) << "condition " << i;
    EXPECT_EQ(c.threshold, e.threshold) << "condition " << i;
    // A condition points at the list held by `data`, so pointers are compared. `Default` in the
    // list cell keeps the list of the row above.
    EXPECT_EQ(c.list, data.FindList(e.list)) << "condition " << i;
  }
  ASSERT_NE(data.FindRule("Other"), nullptr);
  EXPECT_EQ(data.FindRule(""), nullptr);
  EXPECT_EQ(data.FindRule("Rule"), nullptr) << "the heading row is dropped";
}

// With no row above to carry from, empty positions become 1 and an empty list cell leaves a null
// list, so code using `list` must expect null.
TEST(RuleDefinitionsTest, StartingValuesAreDefined) {
  ReferenceData data;
  ASSERT_TRUE(LoadRules(data, "R,DataItemInList,Diagnosis,,,,\n"));
  const RuleCondition& c = data.FindRule("R")->conditions.at(0);
  EXPECT_EQ(c.firstPosition, 1);
  EXPECT_EQ(c.lastPosition, 1);
  EXPECT_EQ(c.list, nullptr);
}

TEST(RuleDefinitionsTest, TableEnds) {
  ReferenceData data;
  ASSERT_TRUE(LoadRules(data, "A,True,,,,,\n\nB,True,,,,,\n"));
  EXPECT_NE(data.FindRule("A"), nullptr);
  EXPECT_EQ(data.FindRule("B"), nullptr) << "a blank line ends the table";
  ReferenceData headed;
  // A rule row has seven cells. The seven-cell heading in CarryOverAndConversions is merely
  // dropped for its unknown type, while this shorter one stops the reading before A.
  ASSERT_TRUE(LoadRules(headed, "heading,with,six,cells,only,here\nA,True,,,,,\n"));
  EXPECT_TRUE(headed.ruleDefinitions().empty()) << "a six-cell heading ends the table at once";
}

TEST(RuleDefinitionsTest, MissingListEndsTheWholeLoad) {
  ReferenceData data;
  Recorder recorder;
  // Lower-case `default` is looked up as a list name, unlike `Default`. Rows are counted from 1 in
  // the message, so B is row 2. Load returns false yet leaves A in `data`.
  EXPECT_FALSE(LoadRules(data, "A,True,,,,,\nB,DataItemInList,Age,,,,default\nC,True,,,,,\n", &recorder));
  EXPECT_NE(data.FindRule("A"), nullptr) << "rows before the failing one stay";
  EXPECT_EQ(data.FindRule("C"), nullptr);
  EXPECT_NE(recorder.Errors().find("2:Rule missing from list table"), std::string::npos) << recorder.Errors();
  EXPECT_NE(recorder.Errors().find("\"B\""), std::string::npos) << recorder.Errors();
  EXPECT_NE(recorder.Errors().find("\"default\""), std::string::npos) << recorder.Errors();
  // The tables after the rule definitions were not loaded.
  EXPECT_TRUE(data.serviceLineToNpoc().empty());
}

}  // namespace
}  // namespace krv
