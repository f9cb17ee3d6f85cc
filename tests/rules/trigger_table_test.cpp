/*
 * Loads small trigger tables from CSV text and checks both the groups the loader builds and the
 * service lines a rule set then assigns. Load writes a whole table set to the fixture's directory
 * and replaces data_ and lookup_. Assign selects rules from these two and runs them on an episode,
 * so Load has to come first. Tests that look at return values or set up a rule set twice build
 * their own ServiceLineRuleSet.
 */
#include <gtest/gtest.h>

#include <memory>

#include "tables/reference_data.h"
#include "rules/code_to_group_lookup.h"
#include "rules/service_line_rule_set.h"
#include "support/recording_diagnostics.h"
#include "support/table_fixture.h"

namespace krv {
namespace {

using Recorder = testing::RecordingDiagnostics;

// Rules: Yes and No always/never hold; T1 and T2 hold; Need is true only
// when the episode has "Age" (and otherwise adds a missing-item error).
constexpr const char* kRules =
    "Yes,True,,,,,\nNo,DataItemInList,Diagnosis,1,1,,Empty\nT1,True,,,,,\nT2,True,,,,,\n"
    "Need,DataItemInList,Age,,,,Ages\n";
// Despite its name the list Empty holds the code zz. The rule No fails because the episodes here
// carry no diagnosis that could match it.
constexpr const char* kLists = "Approach,A,\nSite,S,\nEmpty,zz,1\nAges,40,1\n";

class TriggerTableTest : public ::testing::Test {
 protected:
  bool Load(const std::string& triggers, Recorder* recorder = nullptr) {
    auto tables = testing::StandardTables();
    tables["Lists.csv.enc"] = kLists;
    tables["RuleDefs.csv.enc"] = kRules;
    tables["TriggerAndRulesToHrg.csv.enc"] = "Mode,Variant,Key,Entry,SL,x,Trigger,Label\n" + triggers;
    WriteTables(dir_, tables);
    // Every load reads into new tables, with a lookup of their own.
    data_ = std::make_unique<ReferenceData>();
    lookup_ = std::make_unique<CodeToGroupLookup>();
    bool ok = data_->Load(dir_.path(), recorder);
    lookup_->Prepare(*data_);
    return ok;
  }
  // Returns a copy of the whole ServiceLine list, entries the episode already had included. The
  // list can be dereferenced because a selected rule set creates it even when nothing matches.
  std::vector<std::string> Assign(Episode& episode, const char* mode = "APC") {
    ServiceLineRuleSet rules;
    EXPECT_TRUE(rules.SelectRules(*lookup_, *data_, mode, "Default"));
    rules.AssignServiceLines(episode);
    return *episode.FindItemList("ServiceLine");
  }

  testing::TableDirectory dir_;
  std::unique_ptr<ReferenceData> data_;
  std::unique_ptr<CodeToGroupLookup> lookup_;
};

// "10" sorts before "2" because keys compare as text. Both rows of key 10 hold, but only the first
// gives a line. Keys 2 and 3 both give SL2, and the repeat is kept.
TEST_F(TriggerTableTest, KeysInByteOrderOneLinePerKey) {
  ASSERT_TRUE(Load("APC,Default,2,Yes,SL2,,T1,\nAPC,Default,10,Yes,SL10,,T1,\nAPC,Default,10,Yes,SL10b,,T1,\n"
                   "APC,Default,3,Yes,SL2,,T1,\n"));
  Episode episode;
  EXPECT_EQ(Assign(episode), (std::vector<std::string>{"SL10", "SL2", "SL2"}));
}

// T1, T1, T2, T1 makes groups of two, one and one rows: the last T1 does not join the first group.
// A group whose trigger holds but whose entries all fail does not end the key, so "fourth" is
// still reached.
TEST_F(TriggerTableTest, ConsecutiveTriggersFormGroups) {
  ASSERT_TRUE(Load("APC,Default,1,No,first,,T1,\nAPC,Default,1,No,second,,T1,\n"
                   "APC,Default,1,No,third,,T2,\nAPC,Default,1,Yes,fourth,,T1,\n"));
  const auto& groups = data_->triggerTable().at("APC").at("Default").at("1");
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].entries.size(), 2u);
  EXPECT_EQ(groups[1].entries.size(), 1u);
  EXPECT_EQ(groups[2].entries[0].serviceLine, "fourth");
  Episode episode;
  EXPECT_EQ(Assign(episode), (std::vector<std::string>{"fourth"}));
}

// The episode has no Age, so each evaluation of Need adds one error. The T1 group between keeps
// the two Need rows in separate groups.
TEST_F(TriggerTableTest, EveryTriggerEvaluationAddsItsErrors) {
  ASSERT_TRUE(Load("APC,Default,1,No,a,,Need,\nAPC,Default,1,No,b,,T1,\nAPC,Default,1,No,c,,Need,\n"));
  Episode episode;
  EXPECT_TRUE(Assign(episode).empty());
  EXPECT_EQ(episode.errors.size(), 2u) << "Need heads two groups and is evaluated twice";
}

TEST_F(TriggerTableTest, RequestServiceLinesStayInFront) {
  ASSERT_TRUE(Load("APC,Default,1,Yes,new,,T1,\n"));
  Episode episode;
  episode.GetOrAddItemList("ServiceLine") = {"X"};
  EXPECT_EQ(Assign(episode), (std::vector<std::string>{"X", "new"}));

  // The second load replaces the tables with a row whose entry rule fails. The result is then true
  // only for the episode that brought a line of its own.
  ASSERT_TRUE(Load("APC,Default,1,No,new,,T1,\n"));
  ServiceLineRuleSet rules;
  ASSERT_TRUE(rules.SelectRules(*lookup_, *data_, "APC", "Default"));
  Episode given;
  given.GetOrAddItemList("ServiceLine") = {"X"};
  EXPECT_TRUE(rules.AssignServiceLines(given)) << "true even when nothing matched";
  Episode empty;
  EXPECT_FALSE(rules.AssignServiceLines(empty));
  ASSERT_NE(empty.FindItemList("ServiceLine"), nullptr) << "the list exists even when nothing matched";
}

TEST_F(TriggerTableTest, LoaderRules) {
  ASSERT_TRUE(Load("APC,Default,1,Undefined,,,Undefined,skipped: empty service line\n"
                   "Core2,Combination,1,Yes,a,,T1,\ncore,Combination,1,Yes,b,,T1,\n"
                   "URad,Combination,1,Yes,c,,T1,long label,extra,cells\n"
                   "APC,Default,1,Yes,d,,T1\n"
                   "APC,Default,2,Yes,e,,T1,\n"));
  // Combination is stored as OPCS for Core2 and URad, but the lower-case "core" keeps it. The
  // first row loads although its rule is undefined, because a row with an empty service line is
  // skipped.
  const TriggerTable& table = data_->triggerTable();
  EXPECT_TRUE(table.at("Core2").contains("OPCS"));
  EXPECT_TRUE(table.at("core").contains("Combination"));
  EXPECT_EQ(table.at("URad").at("OPCS").at("1")[0].entries[0].label, "long label");
  // Row d has no comma after T1 and so only seven cells. Row e after it is complete, yet it is not
  // read either.
  EXPECT_FALSE(table.contains("APC")) << "a seven-cell row ends the table";
}

TEST_F(TriggerTableTest, UndefinedRuleFailsTheLoad) {
  Recorder recorder;
  EXPECT_FALSE(Load("APC,Default,1,Yes,a,,T1,\nAPC,Default,1,Missing,b,,AlsoMissing,\nAPC,Default,2,Yes,c,,T1,\n", &recorder));
  // The one key left is 1, from the first row. Key 2 comes after the bad row and is not stored.
  EXPECT_EQ(data_->triggerTable().at("APC").at("Default").size(), 1u) << "rows before it stay";
  EXPECT_NE(recorder.Errors().find("3:column 4 names rule \"Missing\""), std::string::npos) << recorder.Errors();
  EXPECT_FALSE(data_->serviceLineToNpoc().empty()) << "the later files still load";

  Recorder second;
  EXPECT_FALSE(Load("APC,Default,1,Yes,a,,Missing,\n", &second));
  EXPECT_NE(second.Errors().find("column 7 names rule \"Missing\""), std::string::npos) << second.Errors();
}

// A rule set is set up once: once its engine is compiled, neither another
// selection nor another compilation changes what it assigns.
TEST_F(TriggerTableTest, RulesAreSelectedAndIndexedOnce) {
  ASSERT_TRUE(Load("APC,Default,1,Yes,apc,,T1,\nNAC,Default,1,Yes,nac,,T1,\n"));
  ServiceLineRuleSet rules;
  ASSERT_TRUE(rules.SelectRules(*lookup_, *data_, "APC", "Default"));
  ASSERT_TRUE(rules.BuildIndex(data_->ruleListIndex()));
  // NAC has a row in the table, so the refusal comes from the rule set being set up already, not
  // from a missing mode.
  EXPECT_FALSE(rules.SelectRules(*lookup_, *data_, "NAC", "Default"));
  EXPECT_FALSE(rules.BuildIndex(data_->ruleListIndex()));
  EXPECT_TRUE(rules.indexed());
  Episode episode;
  EXPECT_TRUE(rules.AssignServiceLines(episode));
  EXPECT_EQ(*episode.FindItemList("ServiceLine"), (std::vector<std::string>{"apc"}));
}

// The first selection fails because APC has no Default variant, the second because NAC is not in
// the table at all.
TEST_F(TriggerTableTest, SelectRulesNeedsModeAndDefault) {
  ASSERT_TRUE(Load("APC,Other,1,Yes,a,,T1,\n"));
  ServiceLineRuleSet rules;
  EXPECT_FALSE(rules.SelectRules(*lookup_, *data_, "APC", "Default"));
  EXPECT_FALSE(rules.SelectRules(*lookup_, *data_, "NAC", "Default"));
  Episode episode;
  EXPECT_FALSE(rules.AssignServiceLines(episode));
  EXPECT_TRUE(episode.itemLists.empty()) << "an unselected rule set touches nothing";
}

}  // namespace
}  // namespace krv
