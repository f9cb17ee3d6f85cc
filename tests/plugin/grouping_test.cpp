// Grouping end to end through the exported functions, on the small fixture
// table set of tests/support (see StandardTables for its codes and rules).

#include <gtest/gtest.h>

#include <string>

#include "plugin_client.h"
#include "processor_krv.h"
#include "support/table_fixture.h"

namespace {

using krv::testing::Process;
using krv::testing::TableDirectory;

// A valid APC episode body (without "Id"), with the given diagnoses and procedures.
std::string ApcEpisode(const std::string& id, const std::string& diagnoses, const std::string& procedures,
                       const std::string& extra = "") {
  // The arguments are pasted in as raw JSON. Diagnoses and procedures must bring their own quotes
  // and commas, and an empty string gives an empty array. The extra text must start with a comma;
  // it comes last, so a text member repeated there replaces the valid one before it: an extra Age
  // of 70 wins over the 40 written here.
  return R"({"Id":")" + id + R"(","SpellId":"S","PROCODET":"XXX","Age":"40","SEX":"1","CLASSPAT":"1",)"
         R"("ADMIMETH":"11","MAINSPEF":"300","TRETSPEF":"300","Diagnosis":[)" + diagnoses +
         R"(],"Procedure":[)" + procedures + "]" + extra + "}";
}

// Differs from the APC body in having ATTENDED and REFSOURC but no SpellId, CLASSPAT, ADMIMETH or
// Procedure. The extra text follows the same rule: leading comma, last in the object, able to
// override.
std::string NacEpisode(const std::string& id, const std::string& diagnoses, const std::string& extra = "") {
  return R"({"Id":")" + id + R"(","PROCODET":"XXX","Age":"40","SEX":"1","ATTENDED":"5","REFSOURC":"05",)"
         R"("MAINSPEF":"300","TRETSPEF":"300","Diagnosis":[)" + diagnoses + "]" + extra + "}";
}

// What CS_Prepare loads is shared by the whole process, and some tests here load broken or altered
// tables. The directory is therefore written once for the suite, but prepared again before each
// test, so that no test depends on which one ran before it.
class GroupingTest : public ::testing::Test {
 protected:
  // Writing once is enough because no test changes this directory; those that need other tables
  // write them to a TableDirectory of their own.
  static void SetUpTestSuite() {
    directory_ = new TableDirectory;
    krv::testing::WriteTables(*directory_, krv::testing::StandardTables());
  }
  static void TearDownTestSuite() {
    delete directory_;
    directory_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a set that did not load shows
    // up as this message and not as a series of wrong answers.
    ASSERT_TRUE(CS_Prepare(directory_->path().c_str())) << CS_LastPrepareMessage();
    // Success alone does not imply an empty message, since warnings are reported there too. The
    // standard tables must load without any.
    EXPECT_STREQ(CS_LastPrepareMessage(), "");
  }

  struct Case {
    const char* name;
    std::string request;
    std::string expected;
  };
  // Compares the whole response text, so the order of members, and members that should be absent,
  // count as much as the values.
  void Check(const Case& c) { EXPECT_EQ(Process(c.request), c.expected) << c.name; }

  static TableDirectory* directory_;
};

TableDirectory* GroupingTest::directory_ = nullptr;

// Follows service lines through ranking, NPoC lookup, mapping to output codes and sorting. The
// NPoC goes with the code before mapping: SL_B gives NP_B and is then written as OUT_B, while SL_C
// has no output code and is written unchanged.
TEST_F(GroupingTest, ApcEndToEnd) {
  // In the first case the episode's dominant is OUT_B but the spell's is OUT_A, so the spell does
  // not simply copy its episode. In the second, E1 yields SL_C and E2 yields SL_A, and the spell
  // takes NP_A and OUT_A from the later episode. Where nothing ranks, the spell's dominant is an
  // empty text and DominantNpoc is left out. In the last case ZZ and SL_B become ZZ and OUT_B, and
  // sorting after the mapping puts OUT_B first.
  const Case cases[] = {
      {"clean episode: three keys in byte order, ranked, mapped and sorted",
       R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[)" + ApcEpisode("E1", R"("D1","D3")", R"("P1","S1")") + "]}}",
       R"({"Success":true,"Id":"S1","DominantNpoc":"NP_A","DominantServiceLine":"OUT_A","Episodes":[{"Id":"E1","Success":true,)"
       R"("DominantNpoc":"NP_B","DominantServiceLine":"OUT_B","ServiceLine":["OUT_A","OUT_B","SL_C"]}]})"},
      {"spell dominant across episodes, chosen before mapping",
       R"({"Group":"APC","Spell":{"Id":"S2","Episodes":[)" + ApcEpisode("E1", R"("D3")", "") + "," +
           ApcEpisode("E2", R"("D2")", "") + "]}}",
       R"({"Success":true,"Id":"S2","DominantNpoc":"NP_A","DominantServiceLine":"OUT_A","Episodes":[)"
       R"({"Id":"E1","Success":true,"DominantNpoc":"NP_C","DominantServiceLine":"SL_C","ServiceLine":["SL_C"]},)"
       R"({"Id":"E2","Success":true,"DominantNpoc":"NP_A","DominantServiceLine":"OUT_A","ServiceLine":["OUT_A"]}]})"},
      {"spell without episodes", R"({"Group":"APC","Spell":{"Id":"S"}})",
       R"({"Success":true,"Id":"S","DominantServiceLine":"","Episodes":[]})"},
      {"nothing ranks: the request's dominant service line stays and is used",
       R"({"Group":"APC","Spell":{"Id":"S","Episodes":[)" +
           ApcEpisode("E1", R"("D4")", "", R"(,"DominantServiceLine":"SL_A")") + "]}}",
       R"({"Success":true,"Id":"S","DominantServiceLine":"","Episodes":[{"Id":"E1","Success":true,)"
       R"("DominantNpoc":"NP_A","DominantServiceLine":"OUT_A","ServiceLine":[]}]})"},
      {"request service lines stay in front and are mapped",
       R"({"Group":"APC","Spell":{"Id":"S","Episodes":[)" +
           ApcEpisode("E1", R"("D4")", "", R"(,"ServiceLine":["ZZ","SL_B"])") + "]}}",
       R"({"Success":true,"Id":"S","DominantNpoc":"NP_B","DominantServiceLine":"OUT_B","Episodes":[{"Id":"E1","Success":true,)"
       R"("DominantNpoc":"NP_B","DominantServiceLine":"OUT_B","ServiceLine":["OUT_B","ZZ"]}]})"},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(GroupingTest, ApcValidationErrorsInOrder) {
  // SEX and PROCODET are absent while Age is empty; both must be reported as blank. There is no
  // SpellId here and no Id on the spell, which gives the error marked with Section spell.
  const std::string episode =
      R"({"Id":"E1","ADMIMETH":"99","Age":"","CLASSPAT":"1","MAINSPEF":"300","TRETSPEF":"300",)"
      R"("Procedure":["P9","P1","X"],"Diagnosis":["","D1"]})";
  // Checking goes on after the first error. P9 and X are reported with their positions 0 and 2 in
  // the request, not renumbered around the valid P1. PROCODET comes after the list fields, so the
  // order is not simply plain fields first. The root Success stays true although the only episode
  // failed.
  Check({"every check reports, in order; the episode is not grouped",
         R"({"Group":"APC","Spell":{"Episodes":[)" + episode + "]}}",
         R"({"Success":true,"Id":"","DominantServiceLine":"","Episodes":[{"Id":"E1","Success":false,"Errors":[)"
         R"({"Field":"Id","Message":"is blank","Value":"","Index":"","Section":"spell"},)"
         R"({"Field":"ADMIMETH","Message":"is invalid","Value":"99","Index":""},)"
         R"({"Field":"Age","Message":"is blank","Value":"","Index":""},)"
         R"({"Field":"SEX","Message":"is blank","Value":"","Index":""},)"
         R"({"Field":"Procedure","Message":"is invalid","Value":"P9","Index":"0"},)"
         R"({"Field":"Procedure","Message":"is invalid","Value":"X","Index":"2"},)"
         R"({"Field":"Diagnosis","Message":"is blank","Value":"","Index":"0"},)"
         R"({"Field":"PROCODET","Message":"is blank","Value":"","Index":""}],"ServiceLine":[]}]})"});

  // An empty SpellId as the only error still leaves E1 with an empty DominantServiceLine, whereas
  // E2, with its blank fields, gets none. In the second request an array does not fill the text
  // field Age, so it counts as blank, and p1 does not match P1. A missing Diagnosis is reported at
  // Index 0, like an empty first entry, while plain fields have an empty Index.
  const Case cases[] = {
      {"SpellId empty is an error even with a spell Id; absent is not",
       R"({"Group":"APC","Spell":{"Id":"S","Episodes":[)" +
           ApcEpisode("E1", R"("D4")", "", R"(,"SpellId":"")") + "," + R"({"Id":"E2","Diagnosis":["D1"]})" + "]}}",
       R"({"Success":true,"Id":"S","DominantServiceLine":"","Episodes":[{"Id":"E1","Success":false,"Errors":[)"
       R"({"Field":"Id","Message":"is blank","Value":"","Index":"","Section":"spell"}],)"
       R"("DominantServiceLine":"","ServiceLine":[]},{"Id":"E2","Success":false,"Errors":[)"
       R"({"Field":"ADMIMETH","Message":"is blank","Value":"","Index":""},{"Field":"Age","Message":"is blank","Value":"","Index":""},)"
       R"({"Field":"SEX","Message":"is blank","Value":"","Index":""},{"Field":"MAINSPEF","Message":"is blank","Value":"","Index":""},)"
       R"({"Field":"CLASSPAT","Message":"is blank","Value":"","Index":""},{"Field":"TRETSPEF","Message":"is blank","Value":"","Index":""},)"
       R"({"Field":"PROCODET","Message":"is blank","Value":"","Index":""}],"ServiceLine":[]}]})"},
      {"lower case code, Age as an array, missing Diagnosis",
       R"({"Group":"APC","Spell":{"Id":"S","Episodes":[{"SpellId":"S","PROCODET":"X","Age":["40"],"SEX":"1","CLASSPAT":"1",)"
       R"("ADMIMETH":"11","MAINSPEF":"300","TRETSPEF":"300","Procedure":["p1"]}]}})",
       R"({"Success":true,"Id":"S","DominantServiceLine":"","Episodes":[{"Success":false,"Errors":[)"
       R"({"Field":"Age","Message":"is blank","Value":"","Index":""},)"
       R"({"Field":"Procedure","Message":"is invalid","Value":"p1","Index":"0"},)"
       R"({"Field":"Diagnosis","Message":"is blank","Value":"","Index":"0"}],"ServiceLine":[]}]})"},
  };
  for (const Case& c : cases) Check(c);
}

// Unlike APC, only the first episode is grouped, and the root Success follows that episode. A
// spell without episodes is thus an internal error here, where APC answers with success.
TEST_F(GroupingTest, NacEndToEnd) {
  // In the first case the extra spell items are taken from the grouped episode: Id is written a
  // second time, as E1 after the spell's own C1, and CSNum, which has no value, is left out. E2
  // keeps Success false but still echoes its Loopback1. The prefix is added without looking at the
  // text, so NCBX becomes NCBNCBX, but an empty dominant stays empty.
  const Case cases[] = {
      {"first service line is dominant, NPoC before the prefix, second episode untouched",
       R"({"Group":"NAC","Spell":{"Id":"C1","Episodes":[)" + NacEpisode("E1", R"("D1","D3")") +
           R"(,{"Id":"E2","Loopback1":"L"}]},"ExtraSpellItems":["DominantServiceLine","Id","CSNum"],)"
           R"("ExtraEpisodeItems":["ServiceLine","DGVP","Loopback1"]})",
       R"({"Success":true,"Id":"C1","DominantServiceLine":"NCB_OUT_A","Id":"E1","Episodes":[{"Id":"E1","Success":true,)"
       R"("DominantNpoc":"NP_A","DominantServiceLine":"NCB_OUT_A","ServiceLine":["OUT_A","SL_C"],"DGVP":""},)"
       R"({"Id":"E2","Success":false,"Loopback1":"L"}]})"},
      {"no service line: empty dominant without prefix", R"({"Group":"NAC","Spell":{"Episodes":[)" + NacEpisode("E1", R"("D4")") + "]}}",
       R"({"Success":true,"Episodes":[{"Id":"E1","Success":true,"DominantServiceLine":""}]})"},
      {"prefix even when already prefixed, unmapped stays",
       R"({"Group":"NAC","Spell":{"Episodes":[)" + NacEpisode("E1", R"("D4")", R"(,"DominantServiceLine":"NCBX")") + "]}}",
       R"({"Success":true,"Episodes":[{"Id":"E1","Success":true,"DominantServiceLine":"NCBNCBX"}]})"},
      {"failed checks: root success from the episode, no output",
       R"({"Group":"NAC","Spell":{"Id":"C","Episodes":[{"Id":"E1","Age":"40","SEX":"1","ATTENDED":"5","REFSOURC":"05",)"
       R"("MAINSPEF":"300","TRETSPEF":"300"}]}})",
       R"({"Success":false,"Id":"C","Episodes":[{"Id":"E1","Success":false,"Errors":[)"
       R"({"Field":"PROCODET","Message":"is blank","Value":"","Index":""}]}]})"},
      {"spell without episodes", R"({"Group":"NAC","Spell":{"Id":"C"}})",
       R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Internal grouping processor error","Value":"",)"
       R"("Index":"","Section":"episode"}],"Episodes":[]})"},
  };
  for (const Case& c : cases) Check(c);
}

// How the request is read, shown through extra items of a grouped NAC spell
// whose second episode is never processed.
TEST_F(GroupingTest, RequestReading) {
  // Both arguments are raw JSON. The extra text is a whole member value, so a case can pass a
  // string in place of an array, or continue with a second ExtraEpisodeItems member.
  auto nac = [](const std::string& second, const std::string& extra) {
    return R"({"Group":"NAC","Spell":{"Episodes":[)" + NacEpisode("E1", R"("D4")") + "," + second +
           R"(]},"ExtraEpisodeItems":)" + extra + "}";
  };
  // The answer for E1 when no extra item applies to it. Cases whose extra items also match E1
  // spell its object out instead, for instance with an empty ServiceLine or a repeated Id.
  const std::string first = R"({"Id":"E1","Success":true,"DominantServiceLine":""})";
  // In the first case Id ends as b because a later text replaces an earlier one, but Loopback1
  // keeps x because an array does not touch a text field. ServiceLine collects s1, s2 and s3 over
  // two arrays, dropping the number 2, and Loopback2, given only a number, is not written.
  // Duplicate members of the root work the other way: the first Spell or ExtraEpisodeItems
  // decides, even when its shape makes it useless.
  const Case cases[] = {
      {"later string replaces; arrays append strings only",
       nac(R"({"Id":"a","Id":"b","Loopback1":"x","Loopback1":["y"],"ServiceLine":["s1",2,"s2"],"ServiceLine":["s3"],"Loopback2":[1]})",
           R"(["Loopback1","ServiceLine","Loopback2","Unknown","CSNum"])"),
       R"({"Success":true,"Episodes":[{"Id":"E1","Success":true,"DominantServiceLine":"","ServiceLine":[]},)"
       R"({"Id":"b","Success":false,"Loopback1":"x","ServiceLine":["s1","s2","s3"]}]})"},
      {"NUL cuts texts and names; escapes and high bytes",
       nac(R"({"Id":"ab\u0000cd","Loopback1\u0000zz":"v","Loopback2":"\u0001\t\"\\/\u00e9\u007f"})", R"(["Loopback1","Loopback2"])"),
       R"({"Success":true,"Episodes":[)" + first + R"(,{"Id":"ab","Success":false,"Loopback1":"v","Loopback2":"\u0001\t\"\\/)"
       "\xC3\xA9\x7F" R"("}]})"},
      {"numbers, booleans, null and objects never become items",
       nac(R"({"Id":1,"Loopback1":true,"Loopback2":null,"Loopback3":{"a":"b"}})", R"(["Id","Loopback1","Loopback2","Loopback3"])"),
       R"({"Success":true,"Episodes":[{"Id":"E1","Success":true,"DominantServiceLine":"","Id":"E1"},{"Success":false}]})"},
      {"extra items given as a string are ignored", nac(R"({"Id":"x","Loopback1":"v"})", R"("Loopback1")"),
       R"({"Success":true,"Episodes":[)" + first + R"(,{"Id":"x","Success":false}]})"},
      {"the first Spell counts; a second one of any shape is ignored",
       R"({"Spell":{"Episodes":[)" + NacEpisode("E1", R"("D4")") + R"(]},"Group":"NAC","Spell":5,"Spell":{"Episodes":[{"Id":"X"}]}})",
       R"({"Success":true,"Episodes":[)" + first + "]}"},
      {"a first Spell of the wrong shape is answered {}",
       R"({"Group":"NAC","Spell":[],"Spell":{"Episodes":[]}})", "{}"},
      {"the first ExtraEpisodeItems counts even when it is not an array",
       nac(R"({"Id":"x","Loopback1":"v"})", R"("Loopback1","ExtraEpisodeItems":["Loopback1"])"),
       R"({"Success":true,"Episodes":[)" + first + R"(,{"Id":"x","Success":false}]})"},
      {"nothing nests: objects and arrays inside episodes are skipped",
       nac(R"({"Id":"x","Episodes":[{"Id":"inner"},["a"],"s"],"Loopback1":{"Id":"deep"}})", R"(["Id","Loopback1"])"),
       R"({"Success":true,"Episodes":[{"Id":"E1","Success":true,"DominantServiceLine":"","Id":"E1"},{"Id":"x","Success":false,"Id":"x"}]})"},
      {"Episodes-prefixed member holds episodes",
       R"({"Group":"NAC","MaxErrors":"5","Spell":{"EpisodesMore":[)" + NacEpisode("E1", R"("D4")") + R"(],"Episodes":[{"Id":"E2"}]}})",
       R"({"Success":true,"Episodes":[)" + first + R"(,{"Id":"E2","Success":false}]})"},
  };
  for (const Case& c : cases) Check(c);
}

// Requests are read from a copy of their text whose place depends on its
// length; the answer must not. Whitespace pads one request to lengths on
// both sides of a few sizes, a long text value included.
TEST_F(GroupingTest, RequestLengthDoesNotChangeTheAnswer) {
  // The length is that of the finished text. The 1 is for the closing brace added last: for 2048,
  // a body of n bytes gets 2047 - n spaces. A body that is already long enough is not cut, so
  // length 0 gives the unpadded request, and so do the small lengths with the 3000-byte id.
  auto request = [](size_t length, const std::string& id) {
    std::string text = R"({"Group":"NAC","Spell":{"Episodes":[)" + NacEpisode(id, R"("D4")") + "]}";
    if (text.size() + 1 < length) text.append(length - text.size() - 1, ' ');
    return text + "}";
  };
  const std::string longId(3000, 'i');
  for (const std::string& id : {std::string("E1"), longId}) {
    const std::string expected = Process(request(0, id));
    // Without this check the test could pass on nothing: if each request were refused with the
    // same {}, all the answers would agree.
    ASSERT_NE(expected, "{}");
    for (size_t length : {1000u, 2040u, 2046u, 2047u, 2048u, 2049u, 2050u, 4095u, 4096u, 4097u, 100000u}) {
      const std::string text = request(length, id);
      // Reports the real size of the text, which is larger than the requested length when the id
      // alone exceeds it.
      EXPECT_EQ(Process(text), expected) << "length " << text.size() << ", id of " << id.size() << " bytes";
    }
  }
}

TEST_F(GroupingTest, UnknownModeNamesAreCaseSensitive) {
  // The unknown mode is reported on the spell, yet the episode is still listed with its Id, so a
  // caller can match the answer to its request.
  EXPECT_EQ(Process(R"({"Group":"apc","Spell":{"Episodes":[{"Id":"E"}]}})"),
            R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Unknown grouping method, please use APC/NAC",)"
            R"("Value":"","Index":"","Section":"episode"}],"Episodes":[{"Id":"E","Success":false}]})");
}

TEST_F(GroupingTest, RuleErrorsFollowValidationErrors) {
  TableDirectory dir;
  auto tables = krv::testing::StandardTables();
  // Appending keeps the standard rules, so the new ones run beside them. Old reads Loopback1,
  // which the episode below does not have, and NeedsGate works on Procedure.
  tables["RuleDefs.csv.enc"] += "NeedsGate,NextDataItemInList,Procedure,,,,Ops\nOld,AllDataItemInList,Loopback1,,,,Ops\n";
  tables["TriggerAndRulesToHrg.csv.enc"] +=
      "APC,Default,4,NeedsGate,SL_A,,Elderly,\nAPC,Default,5,Old,SL_B,,Always,\n";
  WriteTables(dir, tables);
  ASSERT_TRUE(CS_Prepare(dir.path().c_str())) << CS_LastPrepareMessage();
  // The fields pass validation, so the episode is grouped, and errors met during grouping do not
  // discard its results: Success is false, yet OUT_B and NP_B stand beside both errors. An episode
  // that fails on blank or invalid fields gets an empty ServiceLine instead.
  Check({"missing items while rules run; gate conversion failure",
         R"({"Group":"APC","Spell":{"Id":"S","Episodes":[)" +
             ApcEpisode("E1", R"("D4")", R"("P3","P1")", R"(,"GateTriggerField":"Procedure","GateTriggerPos":"x","Age":"70")") +
             "]}}",
         R"({"Success":true,"Id":"S","DominantNpoc":"NP_B","DominantServiceLine":"OUT_B","Episodes":[{"Id":"E1","Success":false,)"
         R"("Errors":[{"Field":"GateTriggerPos","Message":"is invalid","Value":"x","Index":""},)"
         R"({"Field":"Loopback1","Message":"Episode does not contain field: Loopback1","Value":"","Index":""}],)"
         R"("DominantNpoc":"NP_B","DominantServiceLine":"OUT_B","ServiceLine":["OUT_B"]}]})"});
}

// A failed load does not fall back to the good set that SetUp prepared: the modes are gone until
// another CS_Prepare succeeds.
TEST_F(GroupingTest, FailedReloadUnpreparesAndAGoodOneRestores) {
  TableDirectory broken;
  auto tables = krv::testing::StandardTables();
  tables.erase("ServiceLineToOutputCode.csv.enc");
  WriteTables(broken, tables);
  EXPECT_FALSE(CS_Prepare(broken.path().c_str()));
  EXPECT_NE(std::string(CS_LastPrepareMessage()).find("ServiceLineToOutputCode.csv.enc"), std::string::npos);
  // The same Group is accepted once tables are loaded, so this message shows that APC is no longer
  // registered. A failed mode preparation differs: there the mode stays known.
  EXPECT_NE(Process(R"({"Group":"APC","Spell":{}})").find("Unknown grouping method"), std::string::npos);
  // A null buffer of size 0 asks only for the size. The number is exact, so a change to the schema
  // text of the unprepared state has to change it too.
  EXPECT_EQ(CS_GetSchema(nullptr, 0), 86u);
  ASSERT_TRUE(CS_Prepare(directory_->path().c_str()));
  EXPECT_EQ(Process(R"({"Group":"APC","Spell":{"Id":"S"}})"),
            R"({"Success":true,"Id":"S","DominantServiceLine":"","Episodes":[]})");
}

// Each set loads, but one mode cannot prepare. That makes CS_Prepare return false, as a failed
// load does, but without removing the modes.
TEST_F(GroupingTest, ModePreparationFailures) {
  struct Failure {
    const char* name;
    std::string lists;     // replaces Lists.csv.enc when not empty
    std::string triggers;  // replaces the trigger table when not empty
    // Looked for as a part of the whole message. It includes the step number, so adding or moving
    // a preparation step changes these texts.
    const char* message;
  } failures[] = {
      {"no Site", "Approach,A1,\nProcHier,P1,1\nKR_dom,SL_A,1\nKR_dom_sp,SL_A,1\nCardiac,D1,1\nResp,D3,1\nOps,P1,1\nAdult,70,1\n", "",
       "APC mode preparation failed at step 2: named list \"Site\" is missing"},
      {"no KR_dom_sp", "Approach,A1,\nSite,S1,\nProcHier,P1,1\nKR_dom,SL_A,1\nCardiac,D1,1\nResp,D3,1\nOps,P1,1\nAdult,70,1\n", "",
       "APC mode preparation failed at step 6: named list \"KR_dom_sp\" is missing"},
      {"no NAC triggers", "", "h\nAPC,Default,1,Always,SL_A,,Always,\n",
       "NAC mode preparation failed at step 4: the trigger rules have no mode \"NAC\""},
      {"no Default variant", "", "h\nAPC,Default,1,Always,SL_A,,Always,\nNAC,Other,1,Always,SL_A,,Always,\n",
       "NAC mode preparation failed at step 4: the trigger rules of mode \"NAC\" have no variant \"Default\""},
  };
  for (const Failure& f : failures) {
    TableDirectory dir;
    auto tables = krv::testing::StandardTables();
    // The table is replaced, not extended, because the point is a missing name. The other lists
    // have to stay in the replacement, or preparation could stop at a different one.
    if (!f.lists.empty()) tables["Lists.csv.enc"] = f.lists;
    if (!f.triggers.empty()) tables["TriggerAndRulesToHrg.csv.enc"] = f.triggers;
    WriteTables(dir, tables);
    EXPECT_FALSE(CS_Prepare(dir.path().c_str())) << f.name;
    std::string message = CS_LastPrepareMessage();
    // Searches instead of comparing, so other lines in the message do not matter.
    EXPECT_NE(message.find(f.message), std::string::npos) << f.name << ": " << message;
    // The modes stay registered: requests are still routed to them.
    EXPECT_EQ(Process(R"({"Group":"APC","Spell":{"Id":"S"}})").find("Unknown"), std::string::npos) << f.name;
  }
  // A missing validation list is a warning and does not fail the preparation.
  TableDirectory dir;
  auto tables = krv::testing::StandardTables();
  // Only an Age list remains, so the ICD list that APC checks against is gone. The result must
  // still be true, with the gap told only in the message.
  tables["ValidationLists.csv.enc"] = "Age,40\n";
  WriteTables(dir, tables);
  EXPECT_TRUE(CS_Prepare(dir.path().c_str()));
  std::string message = CS_LastPrepareMessage();
  EXPECT_NE(message.find("warning: ValidationLists.csv.enc: APC mode: validation list \"ICD\" is missing"), std::string::npos)
      << message;
}

}  // namespace
