// krv-group explain and krv-group compare, run as processes on fixture table
// sets. What compare must report is learnt independently: the test groups
// every case in-process with both table sets and keeps those whose responses
// differ.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "group_run.h"
#include "processor_krv.h"
#include "support/table_fixture.h"
#include "util/json.h"

namespace krv::testing {
namespace {

std::string Episode(const std::string& id, const std::string& diagnoses, const std::string& procedures = "") {
  return R"({"Id":")" + id + R"(","SpellId":"S","PROCODET":"X","Age":"40","SEX":"1","CLASSPAT":"1",)"
         R"("ADMIMETH":"11","MAINSPEF":"300","TRETSPEF":"300","Diagnosis":[)" + diagnoses + R"(],"Procedure":[)" +
         procedures + "]}";
}
std::string Apc(const std::string& id, const std::string& episodes) {
  return R"({"Group":"APC","Spell":{"Id":")" + id + R"(","Episodes":[)" + episodes + "]}}";
}

// The standard set, and the same set with one rule changed: IsResp looks at
// the first diagnosis only, so only cases with a respiratory code further
// down move.
std::map<std::string, std::string> ChangedTables() {
  std::map<std::string, std::string> tables = StandardTables();
  std::string& rules = tables["RuleDefs.csv.enc"];
  const std::string from = "IsResp,DataItemInList,Diagnosis,1,20,,Resp";
  rules.replace(rules.find(from), from.size(), "IsResp,DataItemInList,Diagnosis,1,1,,Resp");
  return tables;
}

std::string Explain(const std::string& request) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    uint32_t n = CS_Explain(0, request.c_str(), buffer.data(), static_cast<int32_t>(buffer.size()));
    if (n < buffer.size()) return std::string(buffer.data(), n - 1);
    buffer.resize(n + 1);
  }
}

class ExplainCompareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTables(before_, StandardTables());
    WriteTables(after_, ChangedTables());
    cases_ = {
        Apc("S1", Episode("E1", R"("D1")")),                      // cardiac only: unchanged
        Apc("S2", Episode("E1", R"("D3")")),                      // respiratory first: unchanged
        Apc("S3", Episode("E1", R"("D1","D3")")),                 // respiratory second: moves
        Apc("S4", Episode("E1", R"("D4")") + "," + Episode("E2", R"("D2","D3")", R"("P1")")),  // moves
        Apc("S5", Episode("E1", R"("D2")", R"("P2")")),          // unchanged
        R"({"Group":"NAC","Spell":{"Episodes":[{"Id":"C1","PROCODET":"X","Age":"40","SEX":"1","ATTENDED":"5",)"
        R"("REFSOURC":"05","MAINSPEF":"300","TRETSPEF":"300","Diagnosis":["D4","D3"]}]}})",  // moves (NAC)
        "not json at all",                                        // "{}" under both
    };
    std::ofstream out(scratch_.path() + "cases.jsonl");
    for (const std::string& c : cases_) out << c << "\n";
  }

  // The line numbers (from 1) of the cases whose responses differ.
  std::set<std::string> ExpectedChanged() {
    std::vector<std::string> before, after;
    EXPECT_TRUE(CS_Prepare(before_.path().c_str()));
    for (const std::string& c : cases_) before.push_back(DirectResponse(c));
    EXPECT_TRUE(CS_Prepare(after_.path().c_str()));
    for (const std::string& c : cases_) after.push_back(DirectResponse(c));
    std::set<std::string> changed;
    for (size_t i = 0; i < cases_.size(); ++i) {
      if (before[i] != after[i]) changed.insert(scratch_.path() + "cases.jsonl:" + std::to_string(i + 1));
    }
    return changed;
  }

  TableDirectory before_, after_, scratch_;
  std::vector<std::string> cases_;
};

TEST_F(ExplainCompareTest, CompareReportsExactlyTheCasesThatMove) {
  const std::set<std::string> expected = ExpectedChanged();
  ASSERT_EQ(expected.size(), 3u);
  for (const char* threads : {"1", "3"}) {
    GroupRun run = RunKrvGroup({"compare", "--tables", before_.path(), "--against", after_.path(), "-j", threads,
                                scratch_.path() + "cases.jsonl"});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    std::set<std::string> reported;
    for (const std::string& line : Lines(run.out)) {
      rapidjson::Document record;
      record.Parse(line.c_str());
      ASSERT_FALSE(record.HasParseError()) << line;
      reported.insert(record["Case"].GetString());
      EXPECT_GT(record["Changes"].Size(), 0u) << line;
      EXPECT_TRUE(record["Old"].IsObject() && record["New"].IsObject()) << line;
    }
    EXPECT_EQ(reported, expected) << "threads " << threads;
    EXPECT_NE(run.err.find("cases that differ  3"), std::string::npos) << run.err;
    // S3's episode loses SL_C, which ranked above SL_A; the consultation
    // loses its only service line.
    EXPECT_NE(run.err.find("episode  SL_C -> OUT_A: 1"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("episode  NCBSL_C -> (none): 1"), std::string::npos) << run.err;
  }
}

TEST_F(ExplainCompareTest, CompareOfASetWithItselfFindsNothing) {
  GroupRun run = RunKrvGroup({"compare", "--tables", before_.path(), "--against", before_.path(), "-q",
                              "--summary", scratch_.path() + "summary.json", scratch_.path() + "cases.jsonl"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(scratch_.path() + "summary.json"),
            "{\"Cases\":7,\"Changed\":0,\"Items\":{},\"Moves\":[]}\n");
}

TEST_F(ExplainCompareTest, CompareReadsCsvAndWritesOneRowPerChange) {
  {
    std::ofstream out(scratch_.path() + "cases.csv");
    out << "SpellId,Id,PROCODET,Age,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF,Diagnosis_1,Diagnosis_2\n"
           "S1,E1,X,40,1,1,11,300,300,D1,\n"
           "S3,E1,X,40,1,1,11,300,300,D1,D3\n"
           "S3,E2,X,40,1,1,11,300,300,D2,\n";
  }
  GroupRun run = RunKrvGroup({"compare", "--tables", before_.path(), "--against", after_.path(), "--csv", "--mode",
                              "APC", "-q", scratch_.path() + "cases.csv"});
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  std::vector<std::vector<std::string>> rows = ParseCsv(run.out);
  ASSERT_GE(rows.size(), 2u) << run.out;
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Case", "SpellId", "Episode", "Item", "Old", "New"}));
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i][1], "S3") << run.out;
  EXPECT_NE(run.out.find("ServiceLine,OUT_A;SL_C,OUT_A"), std::string::npos) << run.out;
}

TEST_F(ExplainCompareTest, CompareCanAddTheExplanationsUnderBothSets) {
  GroupRun run = RunKrvGroup({"compare", "--tables", before_.path(), "--against", after_.path(), "--explain", "-q",
                              scratch_.path() + "cases.jsonl"});
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u);
  rapidjson::Document record;
  record.Parse(lines[0].c_str());
  // The explanations embed the very responses reported.
  EXPECT_EQ(record["OldExplanation"]["Response"], record["Old"]);
  EXPECT_EQ(record["NewExplanation"]["Response"], record["New"]);
}

TEST_F(ExplainCompareTest, CompareRefusesWhatItCannotDo) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const std::string input = scratch_.path() + "cases.jsonl";
  const Case cases[] = {
      {"no second set", {"compare", "--tables", before_.path(), input}},
      {"standard input, which cannot be read twice", {"compare", "--tables", before_.path(), "--against", after_.path()}},
      {"a set that cannot be prepared", {"compare", "--tables", before_.path(), "--against", scratch_.path(), input}},
      {"a missing input", {"compare", "--tables", before_.path(), "--against", after_.path(), input + ".none"}},
  };
  for (const Case& c : cases) {
    GroupRun run = RunKrvGroup(c.arguments);
    EXPECT_EQ(run.exitStatus, 2) << c.name << ": " << run.err;
    EXPECT_NE(run.err, "") << c.name;
  }
}

TEST_F(ExplainCompareTest, ExplainJsonIsTheExportsDocument) {
  const std::string request = cases_[3];
  {
    std::ofstream out(scratch_.path() + "one.json");
    out << request << "\n";
  }
  GroupRun run = RunKrvGroup({"explain", "--tables", before_.path(), "--json", "--why", "SL_B",
                              scratch_.path() + "one.json"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  ASSERT_TRUE(CS_Prepare(before_.path().c_str()));
  const std::string withWhy = request.substr(0, request.size() - 1) + R"(,"WhyNot":["SL_B"]})";
  EXPECT_EQ(run.out, Explain(withWhy) + "\n");
}

TEST_F(ExplainCompareTest, ExplainTextSaysWhichRowsFiredAndWhyNot) {
  GroupRun run = RunKrvGroup({"explain", "--tables", before_.path(), "--case", "4", "--why", "SL_B,SL_Z",
                              scratch_.path() + "cases.jsonl"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  for (const char* expected : {
           "Episode 2 (Id E2): checks passed",
           "DGVP: \"P1\" from ProcHier P1=5",
           "SL_A from key 2, group 0, trigger row line 2 (Always / IsCardiac -> SL_A, \"cardiac\")",
           "+ DataItemInList Diagnosis in Cardiac (RuleDefs line 3): \"D2\" at position 1 is in list \"Cardiac\"",
           "Why not SL_B (it was assigned)",
           "Why not SL_Z:\n    no trigger row of mode APC",
           "Dominance (KR_dom): SL_B rank 7, SL_A rank 3, SL_C rank 7",  // keys "10", "2", "3"
           "chosen SL_B (ties with SL_C, which come later: the first wins)",
           "Dominance (KR_dom_sp): ep2 SL_B rank 2, ep2 SL_A rank 5",
       }) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
  }
}

TEST_F(ExplainCompareTest, ExplainPicksOneCsvSpell) {
  {
    std::ofstream out(scratch_.path() + "cases.csv");
    out << "SpellId,Id,PROCODET,Age,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF,Diagnosis_1\n"
           "S1,E1,X,40,1,1,11,300,300,D1\n"
           "S2,E1,X,40,1,1,11,300,300,D3\n";
  }
  GroupRun run = RunKrvGroup({"explain", "--tables", before_.path(), "--csv", "--mode", "APC", "--spell", "S2",
                              scratch_.path() + "cases.csv"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("SpellId S2 (APC)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("SL_C from key 3"), std::string::npos) << run.out;

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
  };
  const Case failures[] = {
      {"no such spell", {"explain", "--tables", before_.path(), "--csv", "--mode", "APC", "--spell", "S9",
                         scratch_.path() + "cases.csv"}, 2},
      {"several cases, none picked", {"explain", "--tables", before_.path(), scratch_.path() + "cases.jsonl"}, 2},
      {"no tables", {"explain", scratch_.path() + "cases.jsonl"}, 2},
      {"tables that cannot be prepared", {"explain", "--tables", scratch_.path(), "--case", "1",
                                          scratch_.path() + "cases.jsonl"}, 1},
  };
  for (const Case& c : failures) {
    GroupRun failed = RunKrvGroup(c.arguments);
    EXPECT_EQ(failed.exitStatus, c.status) << c.name << ": " << failed.err;
    EXPECT_EQ(failed.out, "") << c.name;
  }
}

}  // namespace
}  // namespace krv::testing
