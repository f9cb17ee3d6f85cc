// The explain export through the exported functions: each condition kind
// explained on a small fixture (what held, at which positions), the why-not
// rows (first failing condition, an earlier row of the same key), dominance
// ties, and the rules it shares with CS_Process (the same response bytes, the
// same buffer and count rules).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "util/json.h"
#include "plugin_client.h"
#include "processor_krv.h"
#include "support/table_fixture.h"

namespace {

using krv::testing::Explain;
using krv::testing::Process;
using krv::testing::TableDirectory;

// One rule per condition kind, each the entry rule of its own group key, so
// that every kind is explained on its own. Codes: diagnoses D1..D4,
// procedures P1..P3, sites S1, S2 and approach A1 (qualifiers).
std::map<std::string, std::string> KindTables() {
  // Assigning to a name replaces that standard table whole, so no standard row of the tables set
  // below remains to give a service line the tests do not expect.
  std::map<std::string, std::string> tables = krv::testing::StandardTables();
  // The accepted codes are exactly these: Age 40 and 70 pass while 41 fails, and a diagnosis
  // outside D1 to D4 is invalid. A new code in a test needs a row here first, or its episode is
  // never grouped.
  tables["ValidationLists.csv.enc"] =
      "ADMIMETH,11\nAge,40\nAge,70\nSEX,1\nMAINSPEF,300\nCLASSPAT,1\nTRETSPEF,300\n"
      "OPCS,P1\nOPCS,P2\nOPCS,P3\nOPCS,S1\nOPCS,S2\nOPCS,A1\nICD,D1\nICD,D2\nICD,D3\nICD,D4\n"
      "ATTENDED,5\nREFSOURC,05\n";
  // SL_K4 and SL_TIE share rank 4 in KR_dom and rank 1 in KR_dom_sp, which sets up both ties. In
  // Nest, P1 is level 1, S1 level 2 and S2 level 3. Values gives D1 the amount 2 and D2 the amount
  // 5, the numbers behind the sums of kinds 5 and 6.
  tables["Lists.csv.enc"] =
      "Approach,A1,\nSite,S1,2\nSite,S2,3\nProcHier,P1,5\nProcHier,P2,9\nProcHier,P3,1\n"
      "KR_dom,SL_K0,1\nKR_dom,SL_K1,1\nKR_dom,SL_K2,1\nKR_dom,SL_K3,1\nKR_dom,SL_K4,4\nKR_dom,SL_K5,1\n"
      "KR_dom,SL_K6,1\nKR_dom,SL_K7,1\nKR_dom,SL_K8,1\nKR_dom,SL_K9,1\nKR_dom,SL_TIE,4\n"
      "KR_dom_sp,SL_K4,1\nKR_dom_sp,SL_TIE,1\n"
      "DiagList,D2,1\nDiagList,D3,1\nAdult,70,1\nNest,P1,1\nNest,S1,2\nNest,S2,3\nOps,P2,1\n"
      "Values,D1,2\nValues,D2,5\nSiteOnly,S1,1\nSiteOnly,S2,1\nOldOps,P3,1\n";
  tables["RuleDefs.csv.enc"] =
      "Name,Type,Item,First,Last,Threshold,List\n"
      "Always,True,,,,,\n"
      "K0_list,DataItemInList,Diagnosis,2,3,,DiagList\n"
      "K0_text,DataItemInList,Age,1,1,,Adult\n"
      "K1,NestedDataItemInList,Procedure,1,10,2,Nest\n"
      "K2,DGVPInList,Procedure,,,,Ops\n"
      "K3,NestedDGVPInList,Procedure,1,10,2,Nest\n"
      "K4,True,,,,,\n"
      "K5,SumListValues,Diagnosis,1,10,9,Values\n"
      "K6,SumDistinctValues,Diagnosis,1,10,7,Values\n"
      "K7,RelDataItemInList,Procedure,,,,SiteOnly\n"
      "K8,AllDataItemInList,Procedure,1,5,,OldOps\n"
      "K9,NextDataItemInList,Procedure,,,,SiteOnly\n"
      "TwoParts,DataItemInList,Diagnosis,1,10,,DiagList\n"
      "TwoParts,DataItemInList,Age,1,1,,Adult\n"
      "Never,DataItemInList,Diagnosis,1,10,,OldOps\n";
  tables["TriggerAndRulesToHrg.csv.enc"] =
      "Mode,Variant,Key,Entry,ServiceLine,Unused,Trigger,Label\n"
      "APC,Default,k0,K0_list,SL_K0,,Always,kind 0 on a list\n"
      "APC,Default,k0t,K0_text,SL_K0T,,Always,kind 0 on a text\n"
      "APC,Default,k1,K1,SL_K1,,Always,kind 1\n"
      "APC,Default,k2,K2,SL_K2,,Always,kind 2\n"
      "APC,Default,k3,K3,SL_K3,,Always,kind 3\n"
      "APC,Default,k4,K4,SL_K4,,Never,kind 4 behind a failing trigger\n"
      "APC,Default,k4,K4,SL_TIE,,Always,kind 4\n"
      "APC,Default,k4,K4,SL_LATE,,Always,after the winner\n"
      "APC,Default,k4,K4,SL_LATER,,TwoParts,a later group\n"
      "APC,Default,k5,K5,SL_K5,,Always,kind 5\n"
      "APC,Default,k6,K6,SL_K6,,Always,kind 6\n"
      "APC,Default,k7,K7,SL_K7,,Always,kind 7\n"
      "APC,Default,k8,K8,SL_K8,,Always,kind 8\n"
      "APC,Default,k9,K9,SL_K9,,Always,kind 9\n"
      "APC,Default,kt,TwoParts,SL_TWO,,Always,two conditions\n"
      "APC,Default,kz,K4,SL_K4,,Always,a second key for the tie\n"
      "NAC,Default,n1,K0_list,SL_K0,,Always,kind 0\n"
      "NAC,Default,n2,K4,SL_K4,,Always,always\n";
  // SL_K0 stands here without a prefix, although its output code below is stored under NCBSL_K0:
  // the NAC test relies on the two lookups using different names.
  tables["ServiceLineToNPoC.csv.enc"] = "SL_K4,NP_K4\nSL_TIE,NP_TIE\nSL_K0,NP_K0\n";
  // SL_TIE has no row on purpose, so the dominance test can see a lookup that finds nothing.
  tables["ServiceLineToOutputCode.csv.enc"] = "SL_K4,OUT_K4\nNCBSL_K0,NCB_OUT_K0\n";
  return tables;
}

// The arguments are JSON text pasted in as it stands: the code lists carry their own quotes and
// commas, and `extra` must begin with a comma. A member repeated in `extra`, such as Age 70, comes
// after the fixed one and takes its place.
std::string Episode(const std::string& diagnoses, const std::string& procedures, const std::string& extra = "") {
  return R"({"Id":"E1","SpellId":"S","PROCODET":"X","Age":"40","SEX":"1","CLASSPAT":"1","ADMIMETH":"11",)"
         R"("MAINSPEF":"300","TRETSPEF":"300","Diagnosis":[)" + diagnoses + R"(],"Procedure":[)" + procedures +
         "]" + extra + "}";
}

// `whyNot` is a JSON value, not a bare name: either an array of names in brackets or "all" with
// its quotes. Left empty, the request has no "WhyNot" member.
std::string Request(const std::string& episodes, const std::string& whyNot = "") {
  return R"({"Group":"APC","Spell":{"Id":"S","Episodes":[)" + episodes + "]}" +
         (whyNot.empty() ? "" : R"(,"WhyNot":)" + whyNot) + "}";
}

// The table directory is written once for the suite, since the tests only read it, while the
// plug-in is prepared again before each test. A test therefore does not depend on what an earlier
// one left in the plug-in.
class ExplainTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory_ = new TableDirectory;
    krv::testing::WriteTables(*directory_, KindTables());
  }
  static void TearDownTestSuite() {
    delete directory_;
    directory_ = nullptr;
  }
  // A failed ASSERT in SetUp makes the test framework skip the test body, so no test goes on to
  // read explanations from an unprepared plug-in.
  void SetUp() override { ASSERT_TRUE(CS_Prepare(directory_->path().c_str())) << CS_LastPrepareMessage(); }

  // The explanation of `request`, after checking that its "Response" is
  // exactly what CS_Process answers.
  static rapidjson::Document Explained(const std::string& request) {
    // The explanation is asked for before the plain response, and both come from the same request
    // text, so the comparison below is byte for byte.
    const std::string text = Explain(request);
    const std::string response = Process(request);
    // The closing comma is part of the check: the response must be the first member, and at least
    // one more member must follow it.
    const std::string prefix = "{\"Response\":" + response + ",";
    // The checks here are EXPECT, as a fatal ASSERT only compiles in a function that returns void.
    // A caller gets the document even after a failure.
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << request;
    rapidjson::Document document;
    // Parse copies the strings into the document, so the returned document stays valid after
    // `text` is gone.
    document.Parse(text.c_str());
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
  }

  static TableDirectory* directory_;
};

TableDirectory* ExplainTest::directory_ = nullptr;

// Returns a pointer into `episode`, or null when the key gave no service line. The episode must
// have "GroupKeys", which one that failed validation does not; rapidjson asserts on a missing
// member.
const rapidjson::Value* FindKey(const rapidjson::Value& episode, const std::string& key) {
  for (const rapidjson::Value& k : episode["GroupKeys"].GetArray()) {
    if (key == k["Key"].GetString()) return &k;
  }
  return nullptr;
}

// Turns each entry into "position:code", so that one vector comparison checks codes, positions and
// order together. Position 3 with code S1 becomes "3:S1".
std::vector<std::string> Codes(const rapidjson::Value& codes) {
  std::vector<std::string> out;
  for (const rapidjson::Value& code : codes.GetArray()) {
    out.push_back(std::to_string(code["Position"].GetInt64()) + ":" + code["Code"].GetString());
  }
  return out;
}

// The explained condition of the entry rule of `serviceLine`: from the key
// that gave it when it held, else from its why-not row.
const rapidjson::Value& EntryCondition(const rapidjson::Value& episode, const std::string& key,
                                       const std::string& serviceLine, bool* held) {
  // A key that matched is listed under "GroupKeys". Taking condition 0 is enough, as the entry
  // rules asked about here have a single condition.
  if (const rapidjson::Value* k = FindKey(episode, key)) {
    *held = true;
    return (*k)["Entry"]["Conditions"][0];
  }
  *held = false;
  // A key that did not match leaves its explanation only in the why-not part, so the request must
  // have asked for `serviceLine`. Row 0 is enough because the service lines of the cases each
  // stand in one APC row.
  for (const rapidjson::Value& line : episode["WhyNot"].GetArray()) {
    if (serviceLine != line["ServiceLine"].GetString()) continue;
    const rapidjson::Value& row = line["Rows"][0];
    // These rows have the trigger Always, so only the entry rule can have failed.
    EXPECT_STREQ(row["Outcome"].GetString(), "EntryFailed");
    return row["Entry"]["Conditions"][0];
  }
  ADD_FAILURE() << "no explanation for " << serviceLine;
  // Static, because the function returns a reference that must outlive the call. The value is JSON
  // null, which the caller recognises with IsObject and skips.
  static rapidjson::Value none;
  return none;
}

TEST_F(ExplainTest, EachConditionKindSaysWhatHeld) {
  struct Case {
    const char* name;
    // JSON fragments handed to Episode unchanged, so they follow its rules for quotes and the
    // leading comma.
    std::string diagnoses, procedures, extra;
    std::string key, serviceLine;
    bool holds;
    std::vector<std::string> matched;  // "position:code"
    int64_t number;                    // the sum, levels or gate; -99 when none is expected
    // The member that holds `number`; it is read only when `number` is not -99.
    const char* numberName;
  };
  // Matched positions count from 1 but GateTriggerPos counts from 0: with P1, S1, S2 and gate 1
  // the gate is S1, and the next code is reported as "3:S2". For the sums, D1, D1, D2 give 2 + 2 +
  // 5 = 9 for kind 5, which just reaches its threshold of 9, and 2 + 5 = 7 for kind 6, which just
  // reaches 7. D1, D2 give kind 5 only 7, so it fails.
  const Case cases[] = {
      {"kind 0: a code of the list at a position in range", R"("D1","D4","D3")", "", "", "k0", "SL_K0", true,
       {"3:D3"}, -99, ""},
      {"kind 0: the listed code stands outside the range", R"("D2","D1","D4","D3")", "", "", "k0", "SL_K0", false,
       {}, -99, ""},
      {"kind 0 on a single text", R"("D1")", "", R"(,"Age":"70")", "k0t", "SL_K0T", true, {}, -99, ""},
      {"kind 1: a head and a counted qualifier", R"("D1")", R"("P1","A1","S1")", "", "k1", "SL_K1", true,
       {"1:P1", "3:S1"}, 2, "Levels"},
      {"kind 1: a code that is no qualifier closes the nest", R"("D1")", R"("P1","P2","S1")", "", "k1", "SL_K1",
       false, {}, 1, "Levels"},
      {"kind 2: the dominant procedure is listed", R"("D1")", R"("P1","P2")", "", "k2", "SL_K2", true, {}, -99, ""},
      {"kind 3: the dominant procedure heads a nest", R"("D1")", R"("P1","S1")", "", "k3", "SL_K3", true,
       {"1:P1", "2:S1"}, 2, "Levels"},
      {"kind 3: a qualifier out of level order is passed over", R"("D1")", R"("P1","S2","S1")", "", "k3", "SL_K3",
       true, {"1:P1", "3:S1"}, 2, "Levels"},
      {"kind 5: every occurrence counts", R"("D1","D1","D2")", "", "", "k5", "SL_K5", true,
       {"1:D1", "2:D1", "3:D2"}, 9, "Sum"},
      {"kind 5: below the threshold", R"("D1","D2")", "", "", "k5", "SL_K5", false, {}, 7, "Sum"},
      {"kind 6: distinct codes only", R"("D1","D1","D2")", "", "", "k6", "SL_K6", true, {"1:D1", "3:D2"}, 7,
       "Sum"},
      {"kind 7: a qualifier after the gate is listed", R"("D1")", R"("P1","A1","S2","P2")",
       R"(,"GateTriggerField":"Procedure","GateTriggerPos":"0")", "k7", "SL_K7", true, {"3:S2"}, 0, "Gate"},
      {"kind 7: a code that is no qualifier ends the walk", R"("D1")", R"("P1","P2","S1")",
       R"(,"GateTriggerField":"Procedure","GateTriggerPos":"0")", "k7", "SL_K7", false, {}, 0, "Gate"},
      {"kind 8: found in the Old list", R"("D1")", R"("P1")", R"(,"ProcedureOld":["P3"])", "k8", "SL_K8", true,
       {"1:P3"}, -99, ""},
      {"kind 9: the code right after the gate", R"("D1")", R"("P1","S1","S2")",
       R"(,"GateTriggerField":"Procedure","GateTriggerPos":"1")", "k9", "SL_K9", true, {"3:S2"}, 1, "Gate"},
      {"kind 9: a gate on another item", R"("D1")", R"("P1","S1")",
       R"(,"GateTriggerField":"Diagnosis","GateTriggerPos":"0")", "k9", "SL_K9", false, {}, -99, ""},
  };
  for (const Case& c : cases) {
    // The service line is asked for in "WhyNot" whether or not the case should hold, so
    // EntryCondition finds an explanation either way and a wrong outcome shows up as a failed
    // comparison.
    const std::string request =
        Request(Episode(c.diagnoses, c.procedures, c.extra), "[\"" + c.serviceLine + "\"]");
    rapidjson::Document d = Explained(request);
    const rapidjson::Value& episode = d["Episodes"][0];
    bool held = false;
    const rapidjson::Value& condition = EntryCondition(episode, c.key, c.serviceLine, &held);
    EXPECT_EQ(held, c.holds) << c.name;
    // Null means EntryCondition has already recorded a failure; reading members of it would abort
    // the whole test program.
    if (!condition.IsObject()) continue;
    EXPECT_EQ(condition["Holds"].GetBool(), c.holds) << c.name;
    // The matches are compared only for conditions that hold, so the empty lists in the failing
    // cases are placeholders and not expectations.
    if (c.holds) {
      EXPECT_EQ(Codes(condition["Matched"]), c.matched) << c.name << ": " << condition["Why"].GetString();
    }
    if (c.number != -99) {
      // Fatal on purpose: GetInt64 on a value that is not an integer would trip an assertion
      // inside rapidjson.
      ASSERT_TRUE(condition[c.numberName].IsInt64()) << c.name;
      EXPECT_EQ(condition[c.numberName].GetInt64(), c.number) << c.name << ": " << condition["Why"].GetString();
    }
    EXPECT_GT(condition["Why"].GetStringLength(), 0u) << c.name;
  }
}

TEST_F(ExplainTest, ConditionsCarryTheirRuleRows) {
  // D2 at position 2 is in DiagList and inside the range 2 to 3 of K0_list, so key k0 matches and
  // its rows can be read.
  rapidjson::Document d = Explained(Request(Episode(R"("D1","D2")", R"("P2")")));
  const rapidjson::Value* key = FindKey(d["Episodes"][0], "k0");
  // The pointer is dereferenced from here on, so a missing key has to end the test.
  ASSERT_NE(key, nullptr);
  EXPECT_STREQ((*key)["ServiceLine"].GetString(), "SL_K0");
  // This line is in the trigger table, where k0 is the first row after the header. The condition's
  // line further down is in the rule table, where the row Always comes first and makes it 3.
  EXPECT_EQ((*key)["Line"].GetInt64(), 2);
  EXPECT_STREQ((*key)["TriggerRule"].GetString(), "Always");
  EXPECT_STREQ((*key)["EntryRule"].GetString(), "K0_list");
  EXPECT_STREQ((*key)["Label"].GetString(), "kind 0 on a list");
  const rapidjson::Value& condition = (*key)["Entry"]["Conditions"][0];
  EXPECT_EQ(condition["Line"].GetInt64(), 3);
  EXPECT_STREQ(condition["Kind"].GetString(), "DataItemInList");
  EXPECT_STREQ(condition["List"].GetString(), "DiagList");
  EXPECT_EQ(condition["FirstPosition"].GetInt(), 2);
  EXPECT_EQ(condition["LastPosition"].GetInt(), 3);
  // The trigger "Always" is kind 4: it reads nothing.
  EXPECT_STREQ((*key)["Trigger"]["Conditions"][0]["Kind"].GetString(), "True");
}

TEST_F(ExplainTest, WhyNotNamesTheFirstFailingConditionOrTheRowThatWon) {
  // Diagnosis D2 makes the first condition of TwoParts hold; Age 40 fails the second.
  rapidjson::Document d = Explained(
      Request(Episode(R"("D2")", R"("P2")"), R"(["SL_TWO","SL_K4","SL_LATE","SL_LATER","SL_NONE","SL_TIE"])"));
  const rapidjson::Value& episode = d["Episodes"][0];
  std::map<std::string, const rapidjson::Value*> lines;
  // The map points into `d`, which must stay alive and unchanged. A lookup of a name that was not
  // asked for would insert a null pointer, so each name read below has to be in the request.
  for (const rapidjson::Value& line : episode["WhyNot"].GetArray()) lines[line["ServiceLine"].GetString()] = &line;

  const rapidjson::Value& two = (*lines["SL_TWO"])["Rows"][0];
  EXPECT_STREQ(two["Outcome"].GetString(), "EntryFailed");
  // Only the failing condition is listed, not the one that held before it. Its index counts from
  // 0, so 1 means the second row of TwoParts.
  ASSERT_EQ(two["Entry"]["Conditions"].Size(), 1u);
  EXPECT_EQ(two["Entry"]["Conditions"][0]["Index"].GetUint64(), 1u) << "the second condition failed";
  EXPECT_STREQ(two["Entry"]["Conditions"][0]["Value"].GetString(), "40");

  // SL_K4 has two rows: behind the failing trigger "Never" under k4, and the
  // row under kz, reached after k4's own winner, which it gives.
  const rapidjson::Value& k4 = *lines["SL_K4"];
  // One matching row is enough for "Assigned", even though the row listed first failed on its
  // trigger.
  EXPECT_TRUE(k4["Assigned"].GetBool());
  ASSERT_EQ(k4["Rows"].Size(), 2u);
  EXPECT_STREQ(k4["Rows"][0]["Outcome"].GetString(), "TriggerFailed");
  EXPECT_STREQ(k4["Rows"][0]["Trigger"]["Rule"].GetString(), "Never");
  EXPECT_STREQ(k4["Rows"][1]["Outcome"].GetString(), "Matched");

  const rapidjson::Value& late = (*lines["SL_LATE"])["Rows"][0];
  // SL_LATE shares the trigger Always with SL_TIE and stands after it, so it lost inside its own
  // group.
  EXPECT_STREQ(late["Outcome"].GetString(), "EarlierEntryWon");
  EXPECT_STREQ(late["WonBy"]["ServiceLine"].GetString(), "SL_TIE");
  const rapidjson::Value& later = (*lines["SL_LATER"])["Rows"][0];
  // The trigger TwoParts would fail too, as Age is 40, but the win of an earlier group is what
  // gets reported, not "TriggerFailed".
  EXPECT_STREQ(later["Outcome"].GetString(), "EarlierGroupWon");
  EXPECT_EQ(later["Group"].GetUint64(), 2u);
  EXPECT_EQ(later["WonBy"]["Group"].GetUint64(), 1u);
  EXPECT_EQ(later["WonBy"]["Line"].GetInt64(), 8);

  // SL_NONE stands in no row of the trigger table, so there is nothing to list and a note takes
  // the place of the rows.
  EXPECT_EQ((*lines["SL_NONE"])["Rows"].Size(), 0u);
  EXPECT_TRUE((*lines["SL_NONE"]).HasMember("Note"));
  EXPECT_STREQ((*lines["SL_TIE"])["Rows"][0]["Outcome"].GetString(), "Matched");
}

TEST_F(ExplainTest, WhyNotAllCoversEveryServiceLineNotAssigned) {
  // D1 and P1 alone satisfy only the rule K4: D1 is at position 1, outside K0_list's range, its
  // value 2 is below both sum thresholds, P1 alone reaches one level of the two needed, and there
  // is no gate.
  rapidjson::Document d = Explained(Request(Episode(R"("D1")", R"("P1")"), R"("all")"));
  const rapidjson::Value& episode = d["Episodes"][0];
  std::vector<std::string> assigned, asked;
  for (const rapidjson::Value& line : episode["Assigned"].GetArray()) assigned.push_back(line.GetString());
  for (const rapidjson::Value& line : episode["WhyNot"].GetArray()) {
    asked.push_back(line["ServiceLine"].GetString());
    EXPECT_FALSE(line["Assigned"].GetBool()) << asked.back();
    EXPECT_GT(line["Rows"].Size(), 0u) << asked.back();
  }
  // Assigned lines follow the order of the keys: k4 gives SL_TIE before kz gives SL_K4.
  EXPECT_EQ(assigned, (std::vector<std::string>{"SL_TIE", "SL_K4"}));
  // The expected order is that of the trigger rows, so moving a row there changes this list. SL_K4
  // and SL_TIE are absent because they were assigned, which leaves 13.
  EXPECT_EQ(asked, (std::vector<std::string>{"SL_K0", "SL_K0T", "SL_K1", "SL_K2", "SL_K3", "SL_LATE", "SL_LATER",
                                             "SL_K5", "SL_K6", "SL_K7", "SL_K8", "SL_K9", "SL_TWO"}));
}

// A "WhyNot" text ends at its first NUL, as the other texts of a request do:
// what follows the NUL is not part of the name, and the echo is the cut name.
TEST_F(ExplainTest, WhyNotNamesEndAtANul) {
  struct Case {
    const char* name;
    const char* whyNot;
    std::vector<std::string> asked;  // the echoed names, also the lines explained
  } cases[] = {
      {"NUL inside a name", R"(["SL_TWO\u0000x"])", {"SL_TWO"}},
      {"NUL at the end", R"(["SL_TWO\u0000"])", {"SL_TWO"}},
      {"NUL first", R"(["\u0000SL_TWO"])", {""}},
      {"beside a plain name", R"(["SL_K9","SL_TWO\u0000SL_K9"])", {"SL_K9", "SL_TWO"}},
  };
  for (const Case& c : cases) {
    rapidjson::Document d = Explained(Request(Episode(R"("D2")", R"("P2")"), c.whyNot));
    std::vector<std::string> echoed, explained;
    for (const rapidjson::Value& line : d["WhyNot"].GetArray()) {
      // Built with the explicit length, since a plain C string would stop at a NUL and hide one
      // that was wrongly kept in the echo.
      echoed.emplace_back(line.GetString(), line.GetStringLength());
    }
    const rapidjson::Value& episode = d["Episodes"][0];
    for (const rapidjson::Value& line : episode["WhyNot"].GetArray()) {
      explained.emplace_back(line["ServiceLine"].GetString(), line["ServiceLine"].GetStringLength());
      if (explained.back() == "SL_TWO") {
        // The cut name must still find its row: with Age 40 the rule TwoParts fails, exactly as it
        // does for the plain name.
        ASSERT_EQ(line["Rows"].Size(), 1u) << c.name;
        EXPECT_STREQ(line["Rows"][0]["Outcome"].GetString(), "EntryFailed") << c.name;
      }
    }
    EXPECT_EQ(echoed, c.asked) << c.name;
    EXPECT_EQ(explained, c.asked) << c.name;
  }
  // "all" is read the same way.
  rapidjson::Document all = Explained(Request(Episode(R"("D1")", R"("P1")"), R"("all\u0000x")"));
  ASSERT_TRUE(all["WhyNot"].IsString());
  EXPECT_STREQ(all["WhyNot"].GetString(), "all");
  // The same 13 lines that the test of "all" lists by name for this episode.
  EXPECT_EQ(all["Episodes"][0]["WhyNot"].Size(), 13u);
}

TEST_F(ExplainTest, DominanceShowsRanksTiesAndCodes) {
  // SL_TIE (key k4) and SL_K4 (key kz) both rank 4: the first in list order wins.
  rapidjson::Document d = Explained(Request(Episode(R"("D1")", R"("P1")")));
  const rapidjson::Value& dominance = d["Episodes"][0]["Dominance"];
  EXPECT_STREQ(dominance["By"].GetString(), "KR_dom");
  EXPECT_STREQ(dominance["Chosen"].GetString(), "SL_TIE");
  EXPECT_EQ(dominance["Rank"].GetInt64(), 4);
  // Only the loser of the tie is listed, so the chosen line does not appear as tied with itself.
  ASSERT_EQ(dominance["TiedLater"].Size(), 1u);
  EXPECT_STREQ(dominance["TiedLater"][0].GetString(), "SL_K4");
  EXPECT_STREQ(dominance["Npoc"]["Found"].GetString(), "NP_TIE");
  EXPECT_TRUE(dominance["OutputCode"]["Found"].IsNull()) << "SL_TIE has no output code and stays as it is";
  EXPECT_STREQ(dominance["DominantServiceLine"].GetString(), "SL_TIE");

  const rapidjson::Value& spell = d["Spell"]["Dominance"];
  // The spell ranks by its own list, where both lines have rank 1, so the tie is settled again by
  // order.
  EXPECT_STREQ(spell["By"].GetString(), "KR_dom_sp");
  EXPECT_STREQ(spell["Chosen"].GetString(), "SL_TIE");
  EXPECT_STREQ(spell["TiedLater"][0].GetString(), "SL_K4");

  const rapidjson::Value& lines = d["Episodes"][0]["ServiceLines"];
  // "Mapped" follows the assigned order, SL_TIE then SL_K4, so index 1 is the line with an output
  // code. "Final" already starts with OUT_K4, so the two lists must not be read index by index.
  EXPECT_STREQ(lines["Mapped"][1]["OutputCode"].GetString(), "OUT_K4");
  EXPECT_STREQ(lines["Final"][0].GetString(), "OUT_K4");
}

TEST_F(ExplainTest, SpellDominanceSpansEpisodes) {
  std::string second = Episode(R"("D1")", R"("P1")");
  // The quotes are part of the search, and both texts are 4 characters long, so only the Id value
  // changes. Id is the first member, which makes the first hit the right one.
  second.replace(second.find("\"E1\""), 4, "\"E2\"");
  // D4 is a valid diagnosis that is in none of the rule lists, so the first episode also gets just
  // SL_TIE and SL_K4.
  rapidjson::Document d = Explained(Request(Episode(R"("D4")", "") + "," + second));
  const rapidjson::Value& spell = d["Spell"]["Dominance"];
  std::vector<std::string> candidates;
  for (const rapidjson::Value& c : spell["Candidates"].GetArray()) {
    candidates.push_back(std::to_string(c["Episode"].GetUint64()) + ":" + c["ServiceLine"].GetString());
  }
  // Candidates run through the episodes in order, counted from 0, and inside each through its
  // assigned lines. With equal ranks, the very first one is chosen.
  EXPECT_EQ(candidates, (std::vector<std::string>{"0:SL_TIE", "0:SL_K4", "1:SL_TIE", "1:SL_K4"}));
  EXPECT_STREQ(spell["Chosen"].GetString(), "SL_TIE");
}

TEST_F(ExplainTest, ValidationAndUngroupedEpisodes) {
  std::string bad = Episode(R"("D1","ZZ")", R"("P1")");
  // The replaced text, the member name with its value, is 10 characters long. Age 41 is not in the
  // validation list, which gives the second error beside the code ZZ.
  bad.replace(bad.find("\"Age\":\"40\""), 10, "\"Age\":\"41\"");
  rapidjson::Document d = Explained(Request(bad, R"(["SL_K4"])"));
  const rapidjson::Value& episode = d["Episodes"][0];
  EXPECT_FALSE(episode["Grouped"].GetBool());
  EXPECT_FALSE(episode["Validation"]["Passed"].GetBool());
  std::map<std::string, std::string> outcomes;
  for (const rapidjson::Value& check : episode["Validation"]["Checks"].GetArray()) {
    outcomes[check["Field"].GetString()] = check["Outcome"].GetString();
  }
  EXPECT_EQ(outcomes["Age"], "invalid");
  EXPECT_EQ(outcomes["Diagnosis"], "invalid");
  EXPECT_EQ(outcomes["SEX"], "valid");
  // One error for Age and one for ZZ; the valid D1 next to ZZ adds none.
  EXPECT_EQ(episode["Validation"]["Errors"].Size(), 2u);
  EXPECT_FALSE(episode.HasMember("GroupKeys"));
  // An asked service line is still answered for an episode that was not grouped, with a note in
  // place of an outcome.
  EXPECT_TRUE(episode["WhyNot"][0].HasMember("Note"));
}

TEST_F(ExplainTest, NacTakesTheFirstAssignedLineWithItsPrefix) {
  // Written out in full because Request always builds an APC spell, and this mode is given
  // ATTENDED and REFSOURC in place of the admission fields.
  const std::string request =
      R"({"Group":"NAC","Spell":{"Episodes":[{"Id":"C1","PROCODET":"X","Age":"40","SEX":"1","ATTENDED":"5",)"
      R"("REFSOURC":"05","MAINSPEF":"300","TRETSPEF":"300","Diagnosis":["D1","D2"]},{"Id":"C2"}]}})";
  rapidjson::Document d = Explained(request);
  EXPECT_STREQ(d["Mode"].GetString(), "NAC");
  const rapidjson::Value& dominance = d["Episodes"][0]["Dominance"];
  EXPECT_STREQ(dominance["By"].GetString(), "first assigned");
  // D2 at position 2 makes key n1 hold, so SL_K0 is assigned before SL_K4. KR_dom ranks SL_K4 at 4
  // and SL_K0 at 1, so choosing SL_K0 shows that order decides here and not rank.
  EXPECT_STREQ(dominance["Chosen"].GetString(), "SL_K0");
  EXPECT_STREQ(dominance["OutputCode"]["LookedUp"].GetString(), "NCBSL_K0");
  EXPECT_STREQ(dominance["OutputCode"]["Found"].GetString(), "NCB_OUT_K0");
  EXPECT_STREQ(dominance["Npoc"]["Found"].GetString(), "NP_K0");
  // Only the first episode of a NAC spell is grouped, and the document has no spell part.
  EXPECT_FALSE(d["Episodes"][1]["Processed"].GetBool());
  EXPECT_FALSE(d.HasMember("Spell"));
}

TEST_F(ExplainTest, RequestsThatAreNotGrouped) {
  struct Case {
    const char* name;
    std::string request;
    bool explained;
  };
  // A request counts as explained when its mode is known and its shape can be read, even with no
  // episodes in it. A bad "WhyNot" does not refuse the request; it is recorded as a problem.
  const Case cases[] = {
      {"not JSON", "{\"Group\":", false},
      {"wrong shape", R"({"Group":"APC","Spell":[]})", false},
      {"unknown mode", R"({"Group":"XYZ","Spell":{"Episodes":[]}})", false},
      {"NAC without episodes", R"({"Group":"NAC","Spell":{}})", true},
      {"a WhyNot of the wrong type", R"({"Group":"APC","Spell":{"Episodes":[]},"WhyNot":7})", true},
  };
  for (const Case& c : cases) {
    // Explained also compares the response part with CS_Process, so these refused requests are
    // held to the same bytes.
    rapidjson::Document d = Explained(c.request);
    EXPECT_EQ(d["Explained"].GetBool(), c.explained) << c.name;
    if (!c.explained) {
      EXPECT_TRUE(d["Reason"].IsString()) << c.name;
    }
  }
  rapidjson::Document d = Explained(R"({"Group":"APC","Spell":{"Episodes":[]},"WhyNot":7})");
  EXPECT_EQ(d["Problems"].Size(), 1u);
}

TEST_F(ExplainTest, BufferAndCountRulesAreThoseOfProcess) {
  const std::string request = Request(Episode(R"("D1")", R"("P1")"));
  const std::string full = Explain(request);
  // Filled with a marker so that the check after the refused call can tell an untouched buffer
  // from a written one.
  std::vector<char> buffer(full.size() + 8, 'x');
  EXPECT_EQ(CS_Explain(0, request.c_str(), nullptr, 4096), 0u);
  EXPECT_EQ(CS_Explain(0, request.c_str(), buffer.data(), 255), 0u);
  EXPECT_EQ(buffer[0], 'x') << "nothing is written below 256 bytes";
  EXPECT_EQ(CS_Explain(0, request.c_str(), buffer.data(), 256), full.size()) << "too small: the length";
  EXPECT_EQ(std::string(buffer.data()), full.substr(0, 255));
  // At a capacity equal to the text's length the NUL takes the place of the last byte, so the text
  // is cut and the count leaves out the NUL. One byte more fits it all, and the count then
  // includes the NUL.
  EXPECT_EQ(CS_Explain(0, request.c_str(), buffer.data(), static_cast<int32_t>(full.size())), full.size());
  EXPECT_EQ(CS_Explain(0, request.c_str(), buffer.data(), static_cast<int32_t>(full.size() + 1)), full.size() + 1);
  EXPECT_EQ(std::string(buffer.data()), full);
}

// The document is written into the buffer as it is produced, the response
// on the part of the buffer that follows "{\"Response\":": at every capacity
// from the smallest to the whole document, around the response's end above
// all, the buffer holds the document's first capacity - 1 bytes and its NUL,
// and the count is the whole length.
TEST_F(ExplainTest, EveryCapacityGivesTheDocumentsStartAndItsLength) {
  const std::string requests[] = {
      Request(Episode(R"("D1")", R"("P1")")),
      Request(Episode(R"("D1","D2")", R"("P1","S1")") + "," + Episode(R"("D3")", R"("P2")"), R"(["SL_K4","SL_K0"])"),
      Request(Episode(R"("D1")", R"("P1")"), R"("all")"),
      R"({"Group":"XYZ","Spell":{"Id":"S","Episodes":[)" + Episode(R"("D1")", R"("P1")") + "]}}",
  };
  int responseEndsInReach = 0;
  for (const std::string& request : requests) {
    const std::string full = Explain(request);
    // Every capacity up to just past the response's end and near the
    // document's end, one in 61 between.
    const size_t responseEnd = std::string("{\"Response\":").size() + Process(request).size();
    // Counts the requests whose response ends beyond the smallest capacities, so that a cut inside
    // the response is really exercised; the check after the loop fails if there are none.
    if (responseEnd > 258) ++responseEndsInReach;
    // The largest capacity tried is full.size() + 1, and one more byte is needed behind it as the
    // marker that must stay untouched.
    std::vector<char> buffer(full.size() + 2);
    // The step of 61 is smaller than the final stretch of 64: a jump from at most full.size() - 64
    // lands at most at full.size() - 3, so the capacities around the exact fit are not skipped.
    for (size_t capacity = 256; capacity <= full.size() + 1;
         capacity += capacity < responseEnd + 64 || capacity + 64 > full.size() ? 1 : 61) {
      // Refilled before each call, or the text left by the previous capacity could make a missing
      // write look correct.
      std::fill(buffer.begin(), buffer.end(), 'x');
      const uint32_t n = CS_Explain(0, request.c_str(), buffer.data(), static_cast<int32_t>(capacity));
      if (capacity > full.size()) {
        ASSERT_EQ(n, full.size() + 1) << request << " at " << capacity;
        ASSERT_EQ(std::string(buffer.data()), full) << request << " at " << capacity;
      } else {
        ASSERT_EQ(n, full.size()) << request << " at " << capacity;
        ASSERT_EQ(buffer[capacity - 1], '\0') << request << " at " << capacity;
        // Compared with an explicit length, so that a NUL written too early shows up as a
        // difference and does not just shorten the text.
        ASSERT_EQ(std::string(buffer.data(), capacity - 1), full.substr(0, capacity - 1))
            << request << " at " << capacity;
      }
      ASSERT_EQ(buffer[capacity], 'x') << request << ": written past " << capacity;
    }
  }
  EXPECT_GT(responseEndsInReach, 0) << "no response ends past the smallest buffer";
}

}  // namespace
