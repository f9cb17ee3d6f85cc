// krv-group explain and krv-group compare, run as processes on fixture table
// sets. What compare must report is learnt independently: the test groups
// every case in-process with both table sets and keeps those whose responses
// differ.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "group_run.h"
#include "plugin/plugin_client.h"
#include "processor_krv.h"
#include "support/table_fixture.h"
#include "util/json.h"

namespace krv::testing {
namespace {

// The arguments are pasted unescaped between the brackets of JSON arrays, so a caller passes
// quoted, comma-separated strings such as "D1","D3"; an empty argument gives an empty array. The
// other fields are fixed, so two episodes built here differ only in their id and codes, and a
// difference in grouping can come from nothing else.
std::string Episode(const std::string& id, const std::string& diagnoses, const std::string& procedures = "") {
  return R"({"Id":")" + id + R"(","SpellId":"S","PROCODET":"X","Age":"40","SEX":"1","CLASSPAT":"1",)"
         R"("ADMIMETH":"11","MAINSPEF":"300","TRETSPEF":"300","Diagnosis":[)" + diagnoses + R"(],"Procedure":[)" +
         procedures + "]}";
}
// Takes episodes already joined with commas, as case S4 does with two Episode() results; nothing
// here adds a separator. The mode travels inside the request, which is why the JSON runs need no
// --mode while the CSV runs pass one.
std::string Apc(const std::string& id, const std::string& episodes) {
  return R"({"Group":"APC","Spell":{"Id":")" + id + R"(","Episodes":[)" + episodes + "]}}";
}

// The standard set, and the same set with one rule changed: IsResp looks at
// the first diagnosis only, so only cases with a respiratory code further
// down move.
std::map<std::string, std::string> ChangedTables() {
  std::map<std::string, std::string> tables = StandardTables();
  // A reference into the copied map, so the replacement below edits the table that is returned and
  // leaves the result of StandardTables() for the other set untouched.
  std::string& rules = tables["RuleDefs.csv.enc"];
  const std::string from = "IsResp,DataItemInList,Diagnosis,1,20,,Resp";
  // If the row is not in the fixture, find gives npos and replace throws std::out_of_range. A
  // reworded standard rule therefore stops the tests in SetUp instead of leaving two equal sets
  // that would compare as unchanged.
  rules.replace(rules.find(from), from.size(), "IsResp,DataItemInList,Diagnosis,1,1,,Resp");
  return tables;
}

// Gives each test its own two table sets, which differ in one rule, and a scratch directory
// without tables. The tests follow one pattern: learn the right answer in-process through
// CS_Prepare and DirectResponse or Explain, run krv-group on the same directories, then check exit
// status, output and error output. For compare, status 0 means no differences, 1 differences and 2
// a refusal.
class ExplainCompareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTables(before_, StandardTables());
    WriteTables(after_, ChangedTables());
    // The order is part of the fixture. Tests take cases by index, and the case at index i stands
    // on line i + 1 of cases.jsonl, so cases_[3] is the one that "--case 4" picks. Append new
    // cases at the end, and adjust the expected counts of 7 cases and 3 changes.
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
    // The stream is local, so it is flushed and closed when SetUp returns, before a test starts a
    // process that reads the file.
    std::ofstream out(scratch_.path() + "cases.jsonl");
    for (const std::string& c : cases_) out << c << "\n";
  }

  // The line numbers (from 1) of the cases whose responses differ.
  std::set<std::string> ExpectedChanged() {
    std::vector<std::string> before, after;
    // DirectResponse names no table set: it answers from the one prepared last. So the responses
    // under the first set must all be collected before the second is prepared. On return the
    // changed set is the one still prepared in this process.
    EXPECT_TRUE(CS_Prepare(before_.path().c_str()));
    for (const std::string& c : cases_) before.push_back(DirectResponse(c));
    EXPECT_TRUE(CS_Prepare(after_.path().c_str()));
    for (const std::string& c : cases_) after.push_back(DirectResponse(c));
    std::set<std::string> changed;
    for (size_t i = 0; i < cases_.size(); ++i) {
      // Builds the same "path:line" text that compare writes as a record's Case, so the two sets
      // of strings can be compared directly. The case at index 2 becomes "cases.jsonl:3" behind
      // the scratch path.
      if (before[i] != after[i]) changed.insert(scratch_.path() + "cases.jsonl:" + std::to_string(i + 1));
    }
    return changed;
  }

  // path() must end in a separator, since file names are appended to it directly. scratch_ also
  // serves as a directory that cannot be prepared as a table set, so no tables may be written into
  // it.
  TableDirectory before_, after_, scratch_;
  std::vector<std::string> cases_;
};

TEST_F(ExplainCompareTest, CompareReportsExactlyTheCasesThatMove) {
  const std::set<std::string> expected = ExpectedChanged();
  ASSERT_EQ(expected.size(), 3u);
  // The report must not depend on how the cases are shared out, so the same expectations are
  // applied to one thread and to several.
  for (const char* threads : {"1", "3"}) {
    GroupRun run = RunKrvGroup({"compare", "--tables", before_.path(), "--against", after_.path(), "-j", threads,
                                scratch_.path() + "cases.jsonl"});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    std::set<std::string> reported;
    for (const std::string& line : Lines(run.out)) {
      rapidjson::Document record;
      record.Parse(line.c_str());
      ASSERT_FALSE(record.HasParseError()) << line;
      // Collecting into a set drops order and duplicates, so this test checks only which cases are
      // reported. The order of the records is checked by
      // AnswersHeldWithinTheResponseMemoryKeepTheirOrder.
      reported.insert(record["Case"].GetString());
      EXPECT_GT(record["Changes"].Size(), 0u) << line;
      EXPECT_TRUE(record["Old"].IsObject() && record["New"].IsObject()) << line;
    }
    EXPECT_EQ(reported, expected) << "threads " << threads;
    // This run leaves out -q, because the summary read here is written to the error output.
    EXPECT_NE(run.err.find("cases that differ  3"), std::string::npos) << run.err;
    // S3's episode loses SL_C, which ranked above SL_A; the consultation
    // loses its only service line.
    EXPECT_NE(run.err.find("episode  SL_C -> OUT_A: 1"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("episode  NCBSL_C -> (none): 1"), std::string::npos) << run.err;
  }
}

TEST_F(ExplainCompareTest, CompareOfASetWithItselfFindsNothing) {
  // The same directory is given on both sides, so a reported difference could only come from the
  // tool itself. With -q the summary still goes to the file named by --summary.
  GroupRun run = RunKrvGroup({"compare", "--tables", before_.path(), "--against", before_.path(), "-q",
                              "--summary", scratch_.path() + "summary.json", scratch_.path() + "cases.jsonl"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // Compared as whole text, including the final newline. The count is 7 because the line that is
  // not JSON also counts as a case: its response is the same under both sets.
  EXPECT_EQ(ReadFile(scratch_.path() + "summary.json"),
            "{\"Cases\":7,\"Changed\":0,\"Items\":{},\"Moves\":[]}\n");
}

TEST_F(ExplainCompareTest, CompareReadsCsvAndWritesOneRowPerChange) {
  {
    // The inner block closes the file before the process is started. The two S3 rows are adjacent
    // and share a SpellId, so they form one spell with two episodes.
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
  // Needs the header and at least one change; without this, the loop over the rows could pass by
  // having nothing to look at.
  ASSERT_GE(rows.size(), 2u) << run.out;
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Case", "SpellId", "Episode", "Item", "Old", "New"}));
  // Column 1 is SpellId. S1 has only D1, which the changed rule does not affect, so each data row
  // must belong to S3.
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i][1], "S3") << run.out;
  // Several service lines share one cell, joined by semicolons: the old cell is "OUT_A;SL_C" and
  // the new one "OUT_A", because D3 stands second in E1 and the changed rule no longer reaches it.
  EXPECT_NE(run.out.find("ServiceLine,OUT_A;SL_C,OUT_A"), std::string::npos) << run.out;
}

// --delimiter means for compare and explain what it means for grouping: the
// same extract separated otherwise gives the same report and explanation.
TEST_F(ExplainCompareTest, CompareAndExplainReadOtherDelimitersAsGroupingDoes) {
  const std::string extract =
      "SpellId,Id,PROCODET,Age,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF,Diagnosis_1,Diagnosis_2\n"
      "S1,E1,X,40,1,1,11,300,300,D1,\n"
      "S3,E1,X,40,1,1,11,300,300,D1,D3\n"
      "S3,E2,X,40,1,1,11,300,300,D2,\n";
  const std::string input = scratch_.path() + "extract.csv";
  // Runs both commands on whatever the input file holds at that moment, so the file has to be
  // rewritten before each call. An empty delimiter leaves the option out altogether, which gives
  // the comma-separated baseline.
  auto run = [&](const std::string& delimiter) {
    std::vector<std::string> options{"--csv", "--mode", "APC"};
    if (!delimiter.empty()) options.insert(options.end(), {"--delimiter", delimiter});
    std::vector<std::string> compare{"compare", "--tables", before_.path(), "--against", after_.path(), "-q"};
    compare.insert(compare.end(), options.begin(), options.end());
    compare.push_back(input);
    std::vector<std::string> explain{"explain", "--tables", after_.path(), "--spell", "S3"};
    explain.insert(explain.end(), options.begin(), options.end());
    explain.push_back(input);
    return std::pair{RunKrvGroup(compare), RunKrvGroup(explain)};
  };
  scratch_.WriteRaw("extract.csv", extract);
  const auto [compared, explained] = run("");
  // The baseline must itself be a real report and a real explanation. Otherwise the comparisons
  // below could succeed with both sides empty or both runs failing.
  ASSERT_EQ(compared.exitStatus, 1) << compared.err;
  ASSERT_EQ(explained.exitStatus, 0) << explained.err;
  ASSERT_NE(compared.out.find("ServiceLine,OUT_A;SL_C,OUT_A"), std::string::npos) << compared.out;

  struct Case {
    const char* name;
    char separator;
    std::string option;
  };
  // The separator written to the file and the option's text are kept apart because a tab is asked
  // for by the word "tab", not by the character.
  const Case cases[] = {{"semicolons", ';', ";"}, {"tabs", '\t', "tab"}, {"bars", '|', "|"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string separated = extract;
    // A plain replacement is enough because no cell of the extract contains a comma or one of the
    // other separators, so no quoting is needed.
    std::replace(separated.begin(), separated.end(), ',', c.separator);
    // Overwrites the same path on purpose: the input's name appears in the output, so another file
    // name would make the texts differ for a reason that has nothing to do with the delimiter.
    scratch_.WriteRaw("extract.csv", separated);
    const auto [compareRun, explainRun] = run(c.option);
    EXPECT_EQ(compareRun.exitStatus, 1) << compareRun.err;
    EXPECT_EQ(compareRun.out, compared.out) << "the report stays comma-separated";
    // With -q and no refused case, nothing at all may be written here, so a stray warning about
    // the delimiter would show.
    EXPECT_EQ(compareRun.err, "");
    EXPECT_EQ(explainRun.exitStatus, 0) << explainRun.err;
    EXPECT_EQ(explainRun.out, explained.out);
    EXPECT_EQ(explainRun.err, "");
  }

  struct Refusal {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
  };
  const Refusal refusals[] = {
      {"compare, no such delimiter",
       {"compare", "--tables", before_.path(), "--against", after_.path(), "--csv", "--delimiter", "x", input},
       "krv-group: --delimiter must be \",\", \";\", \"|\" or tab, not \"x\"\n"},
      {"compare, without --csv",
       {"compare", "--tables", before_.path(), "--against", after_.path(), "--delimiter", ";", input},
       "krv-group: --delimiter is only used with --csv\n"},
      {"explain, no such delimiter", {"explain", "--tables", before_.path(), "--csv", "--delimiter", "::", input},
       "krv-group: --delimiter must be \",\", \";\", \"|\" or tab, not \"::\"\n"},
      {"explain, without --csv", {"explain", "--tables", before_.path(), "--delimiter", "tab", input},
       "krv-group: --delimiter is only used with --csv\n"},
  };
  for (const Refusal& r : refusals) {
    const GroupRun refused = RunKrvGroup(r.arguments);
    EXPECT_EQ(refused.exitStatus, 2) << r.name << ": " << refused.err;
    // Only the beginning is compared, because a usage error may be followed by a line that points
    // to --help. The message itself, up to its newline, must match exactly.
    EXPECT_TRUE(refused.err.starts_with(r.message)) << r.name << ": " << refused.err;
    EXPECT_EQ(refused.out, "") << r.name;
  }
}

TEST_F(ExplainCompareTest, CompareCanAddTheExplanationsUnderBothSets) {
  GroupRun run = RunKrvGroup({"compare", "--tables", before_.path(), "--against", after_.path(), "--explain", "-q",
                              scratch_.path() + "cases.jsonl"});
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  // Checked with ASSERT because lines[0] is read next; it would be out of range if the run had
  // reported nothing.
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
    std::string message;  // a part of it; empty: any
  };
  const std::string input = scratch_.path() + "cases.jsonl";
  const std::string sets[] = {"compare", "--tables", before_.path(), "--against", after_.path()};
  // Puts the options between the two table sets and the input, so that those rows of the table are
  // complete commands apart from the one option under test. It copies the arguments, so the cases
  // do not affect each other.
  auto with = [&](std::vector<std::string> options) {
    std::vector<std::string> arguments(std::begin(sets), std::end(sets));
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(input);
    return arguments;
  };
  // The memory rows work on the share of one thread, which is the total divided by the threads and
  // rounded down: 1K on 8 threads is 1024 / 8 = 128, and 1023 on 4 is 255, one byte short of the
  // 256 needed. The last row names one file in two spellings, so comparing the option texts alone
  // would not catch it.
  const Case cases[] = {
      {"no second set", {"compare", "--tables", before_.path(), input}, ""},
      {"standard input, which cannot be read twice", {"compare", "--tables", before_.path(), "--against", after_.path()},
       ""},
      {"a set that cannot be prepared", {"compare", "--tables", before_.path(), "--against", scratch_.path(), input},
       ""},
      {"a missing input", {"compare", "--tables", before_.path(), "--against", after_.path(), input + ".none"}, ""},
      {"more threads than grouping allows", with({"--threads", "257"}),
       "krv-group: --threads needs a whole number from 1 to 256, not \"257\"\n"
       "Try 'krv-group compare --help' for more information.\n"},
      {"the short form, attached", with({"-j257"}), "-j needs a whole number from 1 to 256, not \"257\""},
      {"no threads", with({"-j", "0"}), "-j needs a whole number from 1 to 256, not \"0\""},
      {"a response memory grouping would refuse", with({"--response-memory", "12X"}),
       "--response-memory needs a size from 256 to"},
      {"a thread's share below the smallest buffer", with({"-j", "8", "--response-memory", "1K"}),
       "--response-memory 1K on 8 threads leaves 128 bytes"},
      {"a share below the smallest buffer, by one byte", with({"-j", "4", "--response-memory", "1023"}),
       "--response-memory 1023 on 4 threads leaves 255 bytes to a thread, less than the 256 a response buffer needs"},
      {"no longest line", with({"--max-line", "0"}), "--max-line needs a size from 1 to"},
      {"no spell rows", with({"--max-spell-rows", "0"}), "--max-spell-rows needs a whole number from 1 to"},
      {"the summary in the report's file", with({"-o", scratch_.path() + "report", "--summary",
                                                 scratch_.path() + "./report"}),
       "names the file of the results"},
  };
  for (const Case& c : cases) {
    GroupRun run = RunKrvGroup(c.arguments);
    // Also covers a set that cannot be prepared. For compare that has to be 2, because 1 already
    // says that cases differ.
    EXPECT_EQ(run.exitStatus, 2) << c.name << ": " << run.err;
    // Needed beside the search below: an empty c.message is found at position 0 of any text, even
    // an empty one.
    EXPECT_NE(run.err, "") << c.name;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.name;
  }
  // The clash between -o and --summary has to be noticed before the report is opened, so that a
  // refused command leaves no file behind.
  EXPECT_FALSE(FileExists(scratch_.path() + "report"));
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
  // Drops the request's closing brace and appends a further member, so {"Group":...,"Spell":{...}}
  // becomes {"Group":...,"Spell":{...},"WhyNot":["SL_B"]}. This is the request that --why SL_B
  // must amount to.
  const std::string withWhy = request.substr(0, request.size() - 1) + R"(,"WhyNot":["SL_B"]})";
  // Byte for byte the in-process document plus one newline, so formatting or reordering added by
  // the tool would fail here.
  EXPECT_EQ(run.out, Explain(withWhy) + "\n");
}

TEST_F(ExplainCompareTest, ExplainTextSaysWhichRowsFiredAndWhyNot) {
  // Case 4 is S4, whose second episode has D2, D3 and P1. The two codes after --why cover both
  // answers: SL_B was assigned after all, and SL_Z has no trigger row.
  GroupRun run = RunKrvGroup({"explain", "--tables", before_.path(), "--case", "4", "--why", "SL_B,SL_Z",
                              scratch_.path() + "cases.jsonl"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // Each fragment is searched for on its own, so their order in the output is not checked. In the
  // episode's dominance the larger rank wins, 7 over 3, and between SL_B and SL_C, both 7, the
  // earlier one is kept.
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
  // S1 would not produce this line, as its only code is cardiac; it shows that the explained spell
  // really is the picked one.
  EXPECT_NE(run.out.find("SL_C from key 3"), std::string::npos) << run.out;

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
  };
  // Status 2 is for a command that does not single out one case or lacks its tables, and 1 for
  // tables that are named but cannot be prepared. compare differs here: it gives 2 for such a set.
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

namespace krv::testing {
namespace {

// A spell of `episodes` episodes that all move between the two sets (each
// has a respiratory code second), so that its responses under them differ
// in length by some bytes an episode; optionally echoing `echo` bytes.
std::string MovingSpell(const std::string& id, int episodes, size_t echo = 0) {
  std::string list;
  for (int e = 0; e < episodes; ++e) {
    // The comma goes before each episode but the first, so three episodes join as E1,E2,E3 without
    // a trailing comma, which JSON does not allow.
    list += (e == 0 ? "" : ",") + Episode("E" + std::to_string(e + 1), R"("D1","D3")");
  }
  if (echo == 0) return Apc(id, list);
  // Loopback1 is set on the spell and also named in ExtraSpellItems, which brings it back in the
  // response. The size of an answer can so be steered without touching what the spell groups to.
  return R"({"Group":"APC","Spell":{"Id":")" + id + R"(","Loopback1":")" + std::string(echo, 'x') +
         R"(","Episodes":[)" + list + R"(]},"ExtraSpellItems":["Loopback1"]})";
}

std::vector<rapidjson::Document> Records(const std::string& out) {
  std::vector<rapidjson::Document> records;
  for (const std::string& line : Lines(out)) {
    // The document is created in place and parsed there, since a rapidjson Document can be moved
    // but not copied. A line that fails to parse is reported and still takes its place, so the
    // indexes keep matching the lines.
    records.emplace_back();
    records.back().Parse(line.c_str());
    EXPECT_FALSE(records.back().HasParseError()) << line;
  }
  return records;
}

// Writes a parsed value back without whitespace and with its members in their original order. This
// lets a part of a compare record be checked as text against a response or explanation produced
// elsewhere.
std::string Compact(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  // Searching on from at + 1 also counts overlapping matches; the messages counted here cannot
  // overlap themselves.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Standard input is read once: explain picks its one case from what it read.
TEST_F(ExplainCompareTest, ExplainPicksTheOneCaseOfStandardInput) {
  const std::string request = Apc("S1", Episode("E1", R"("D1")"));
  struct Case {
    const char* name;
    std::string input;
    int status;
    std::string found;  // in the output, or for a failure in the error output
  };
  const Case cases[] = {
      {"one request", request + "\n", 0, "Case <stdin> (APC)"},
      {"one request line among blank ones", "\n  \n" + request + "\r\n\n", 0, "Case <stdin> (APC)"},
      {"one line that is no request", "\nnot json\n", 0, "Case <stdin>:2: not explained"},
      {"two requests", request + "\n" + request + "\n", 2, "<stdin> holds more than one case: pick one with --case N"},
      {"nothing", "\n \n", 2, "no request in <stdin>"},
  };
  for (const Case& c : cases) {
    GroupRun run = RunKrvGroup({"explain", "--tables", before_.path(), "-"}, c.input);
    EXPECT_EQ(run.exitStatus, c.status) << c.name << ": " << run.err;
    // A successful run is searched in its output and a failed one in its error output, so a
    // message sent to the wrong stream fails.
    EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.found), std::string::npos)
        << c.name << ": " << run.out << run.err;
  }
  // With --case the name carries the line number, "<stdin>:2", unlike the single request above,
  // which is named plain "<stdin>".
  GroupRun picked = RunKrvGroup({"explain", "--tables", before_.path(), "--case", "2", "-"},
                                request + "\n" + Apc("S2", Episode("E1", R"("D3")")) + "\n");
  EXPECT_EQ(picked.exitStatus, 0) << picked.err;
  EXPECT_NE(picked.out.find("Case <stdin>:2 (APC)"), std::string::npos) << picked.out;
}

// explain takes one case, but that case is read and explained within the
// same bounds as grouping's: the longest line, the most spell rows, and an
// explanation no longer than --response-memory.
TEST_F(ExplainCompareTest, ExplainKeepsWithinItsLimits) {
  const std::string request = Apc("S1", Episode("E1", R"("D1")"));
  scratch_.WriteRaw("one.json", request + "\n");
  ASSERT_TRUE(CS_Prepare(before_.path().c_str()));
  // Measured in-process so that the limit can be set to exactly this size, which must pass, and to
  // one byte less, which must be refused. A fixed number would go stale whenever the tables or the
  // format change.
  const size_t explanation = Explain(request).size();
  {
    std::ofstream out(scratch_.path() + "long-spell.csv");
    out << "SpellId,Id,PROCODET,Age,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF,Diagnosis_1\n";
    // Three adjacent rows with one SpellId make one spell of three rows, one more than the
    // --max-spell-rows 2 used below.
    for (int row = 1; row <= 3; ++row) out << "S1,E" << row << ",X,40,1,1,11,300,300,D1\n";
  }
  const std::string one = scratch_.path() + "one.json";
  struct Case {
    const char* name;
    std::vector<std::string> options;  // after --tables DIR
    int status;
    std::string message;  // in the error output; empty: explained
  };
  // The 64-byte limit is tried with and without --case, because a picked line and a sole request
  // must both be held to it. --threads is refused as unknown: explain works on one case and does
  // not take that option.
  const Case cases[] = {
      {"within every limit", {"--response-memory", std::to_string(explanation), one}, 0, ""},
      {"an explanation over --response-memory", {"--response-memory", std::to_string(explanation - 1), one}, 2,
       "the explanation of " + std::to_string(explanation) + " bytes is larger than --response-memory"},
      {"a request over --max-line", {"--max-line", "64", one}, 2,
       one + ":1: the line is longer than 64 bytes (--max-line); a case that is not grouped is not explained"},
      {"the picked line over --max-line", {"--max-line", "64", "--case", "1", one}, 2,
       "the line is longer than 64 bytes (--max-line)"},
      {"a spell over --max-spell-rows",
       {"--csv", "--mode", "APC", "--max-spell-rows", "2", scratch_.path() + "long-spell.csv"}, 2,
       "the spell has more than 2 rows (--max-spell-rows)"},
      {"a limit out of range", {"--max-line", "0", one}, 2, "--max-line needs a size from 1"},
      {"a grouping option that does not apply", {"--threads", "2", one}, 2, "unknown option --threads"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"explain", "--tables", before_.path()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    GroupRun run = RunKrvGroup(arguments);
    EXPECT_EQ(run.exitStatus, c.status) << c.name << ": " << run.err;
    if (c.message.empty()) {
      EXPECT_NE(run.out.find("SL_"), std::string::npos) << c.name << ": " << run.out;
    } else {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
      EXPECT_EQ(run.out, "") << c.name;
    }
  }
}

TEST_F(ExplainCompareTest, AResponseOverAThreadsShareIsComparedAsTheLineGroupingWrites) {
  // Forty episodes make the two responses differ by well over 40 bytes, leaving room for limits
  // that fall clearly between them.
  const std::string big = MovingSpell("M", 40);
  const std::string input = scratch_.path() + "limits.jsonl";
  scratch_.WriteRaw("limits.jsonl", cases_[0] + "\n" + big + "\n" + cases_[2] + "\n");
  ASSERT_TRUE(CS_Prepare(before_.path().c_str()));
  const std::string underBefore = DirectResponse(big);
  ASSERT_TRUE(CS_Prepare(after_.path().c_str()));
  const std::string underAfter = DirectResponse(big);
  // The old set gives every episode one service line more.
  ASSERT_GT(underBefore.size(), underAfter.size() + 40);
  const size_t between = underAfter.size() + 20;  // holds the new set's response only
  const size_t below = underAfter.size() - 20;     // holds neither
  // A share under 256 bytes would be refused as a usage error before a case is compared, so the
  // spell has to be long enough to leave room for this one.
  ASSERT_GE(below, 256u);

  struct Case {
    const char* name;
    // The sets are pointers so that a row can swap them: with after_ first, the longer response
    // belongs to the second set and the refusal moves from "Old" to "New".
    const TableDirectory* first;
    const TableDirectory* second;
    unsigned threads;
    size_t share;
    bool reported;          // the spell M
    const char* refused;    // "Old", "New" or none
    size_t refusals;        // reported on standard error
  };
  const Case cases[] = {
      {"too large under both sets: the same", &before_, &after_, 1, below, false, nullptr, 2},
      {"too large under both sets, on three threads", &before_, &after_, 3, below, false, nullptr, 2},
      {"too large under the old set only: a difference", &before_, &after_, 1, between, true, "Old", 1},
      {"too large under the new set only: a difference", &after_, &before_, 1, between, true, "New", 1},
      {"the share is the memory over the threads", &after_, &before_, 2, between, true, "New", 1},
      {"within the share under both sets", &before_, &after_, 1, underBefore.size() + 20, true, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The option takes the total for all threads. On two threads this is twice the share, which
    // would hold either response if it were not divided, so that row fails unless the division is
    // made.
    const std::string memory = std::to_string(c.share * c.threads);
    GroupRun run = RunKrvGroup({"compare", "--tables", c.first->path(), "--against", c.second->path(), "-q", "-j",
                                std::to_string(c.threads), "--response-memory", memory, input});
    ASSERT_EQ(run.exitStatus, 1) << run.err;  // the third case moves whatever the limit
    EXPECT_EQ(Count(run.err, "error: under "), c.refusals) << run.err;
    EXPECT_EQ(Count(run.err, input + ":2: error: under "), c.refusals) << run.err;
    const std::vector<rapidjson::Document> records = Records(run.out);
    ASSERT_EQ(records.size(), c.reported ? 2u : 1u) << run.out.substr(0, 400);
    EXPECT_EQ(std::string(records.back()["Case"].GetString()), input + ":3");
    if (!c.reported) continue;
    const rapidjson::Document& record = records.front();
    EXPECT_EQ(std::string(record["Case"].GetString()), input + ":2");
    if (c.refused == nullptr) {
      EXPECT_EQ(Compact(record["Old"]), c.first == &before_ ? underBefore : underAfter);
      continue;
    }
    // The refused side is the very line that grouping writes for the spell
    // under that set with the same memory and threads.
    const TableDirectory& refusedSet = std::string(c.refused) == "Old" ? *c.first : *c.second;
    scratch_.WriteRaw("big.jsonl", big + "\n");
    GroupRun grouped = RunKrvGroup({"--tables", refusedSet.path(), "-q", "-j", std::to_string(c.threads),
                                    "--response-memory", memory, scratch_.path() + "big.jsonl"});
    // Grouping itself ends with 0 here: the refusal is written as that spell's output line and is
    // not a failure of the run.
    ASSERT_EQ(grouped.exitStatus, 0) << grouped.err;
    EXPECT_EQ(Compact(record[c.refused]) + "\n", grouped.out);
    // Confirms that the line just compared is a refusal about the response's size and not two
    // ordinary responses that happen to agree.
    EXPECT_NE(grouped.out.find(R"("Field":"Response")"), std::string::npos) << grouped.out;
    const char* other = std::string(c.refused) == "Old" ? "New" : "Old";
    // In the rows that reach this point the refused side is the one under before_, whose response
    // is longer, so the remaining side is the response under after_ whichever way round the sets
    // were given.
    EXPECT_EQ(Compact(record[other]), underAfter);
    // The change is at the level of the spell, hence the null episode. Success goes from "false"
    // to "true" when the old side was refused, and the other way round for the new side.
    EXPECT_EQ(Compact(record["Changes"][0]), R"({"Episode":null,"Item":"Success","Old":)" +
                                                 std::string(c.refused == std::string("Old") ? R"("false","New":"true"})"
                                                                                             : R"("true","New":"false"})"));
  }
}

TEST_F(ExplainCompareTest, AnExplanationOverAThreadsShareIsLeftOutSayingWhy) {
  const std::string moving = MovingSpell("M", 3);
  const std::string input = scratch_.path() + "one.jsonl";
  scratch_.WriteRaw("one.jsonl", moving + "\n");
  ASSERT_TRUE(CS_Prepare(before_.path().c_str()));
  const std::string responseBefore = DirectResponse(moving), explanationBefore = Explain(moving);
  ASSERT_TRUE(CS_Prepare(after_.path().c_str()));
  const std::string responseAfter = DirectResponse(moving), explanationAfter = Explain(moving);
  const size_t responses = std::max(responseBefore.size(), responseAfter.size()) + 16;
  // Sets the limit apart from both explanations by at least 16 bytes, so that the first case below
  // can hold the responses whole and still has to leave out the two explanations.
  ASSERT_LT(responses + 16, std::min(explanationBefore.size(), explanationAfter.size()));
  // Holds the new set's response, not the old set's.
  const size_t between = responseAfter.size() + 6;
  ASSERT_GT(responseBefore.size() + 2, between);

  struct Case {
    const char* name;
    size_t memory;
    std::string oldReason, newReason;  // empty: explained whole
  };
  // The common end of the reasons. These runs use one thread, so the share named in the message
  // equals the whole of --response-memory.
  const std::string over = " bytes one thread may hold (--response-memory over --threads)";
  // In the second case the old side's reason gives no size: without a response there is no
  // explanation to measure. The new side was explained, so its size is known and named.
  const Case cases[] = {
      {"the responses fit, the explanations do not", responses,
       "the explanation of " + std::to_string(explanationBefore.size()) + " bytes is larger than the " +
           std::to_string(responses) + over,
       "the explanation of " + std::to_string(explanationAfter.size()) + " bytes is larger than the " +
           std::to_string(responses) + over},
      {"the old set's response is refused: its explanation is not asked for", between,
       "the explanation is larger than the " + std::to_string(between) + over,
       "the explanation of " + std::to_string(explanationAfter.size()) + " bytes is larger than the " +
           std::to_string(between) + over},
      {"everything fits", size_t{1} << 20, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GroupRun run = RunKrvGroup({"compare", "--tables", before_.path(), "--against", after_.path(), "--explain", "-q",
                                "-j", "1", "--response-memory", std::to_string(c.memory), input});
    ASSERT_EQ(run.exitStatus, 1) << run.err;
    const std::vector<rapidjson::Document> records = Records(run.out);
    ASSERT_EQ(records.size(), 1u) << run.out;
    const rapidjson::Document& record = records[0];
    // Applies the same checks to both sides of the one record. The table path belongs to the side
    // because the warning names the set under which the explanation was left out.
    for (const auto& [side, reason, whole, tables] :
         {std::tuple{"Old", c.oldReason, explanationBefore, before_.path()},
          std::tuple{"New", c.newReason, explanationAfter, after_.path()}}) {
      const rapidjson::Value& explanation = record[(std::string(side) + "Explanation").c_str()];
      if (reason.empty()) {
        EXPECT_EQ(Compact(explanation), whole) << side;
        continue;
      }
      // An explain document that says why it explains nothing, with the
      // response as compared.
      ASSERT_TRUE(explanation.IsObject()) << side;
      // Response, Explained and Reason, and nothing else: a partly written explanation must not be
      // left in the record.
      EXPECT_EQ(explanation.MemberCount(), 3u) << side;
      EXPECT_EQ(explanation["Response"], record[side]) << side;
      EXPECT_FALSE(explanation["Explained"].GetBool()) << side;
      EXPECT_EQ(std::string(explanation["Reason"].GetString()), reason) << side;
      // Expected although the run has -q, which quiets the summary but not the warnings.
      EXPECT_NE(run.err.find(input + ":1: warning: under " + tables + " the explanation"), std::string::npos)
          << run.err;
    }
  }
}

TEST_F(ExplainCompareTest, AnswersHeldWithinTheResponseMemoryKeepTheirOrder) {
  // Sixty cases of some 4 KB, every other one moving: 64K on three threads
  // holds some fifteen answers at once, so the cases are worked in many
  // short rounds.
  std::string lines;
  // The echo grows by 37 bytes a case, from 3000 to 5183, so no two answers have the same length
  // and exchanged answers would show. Even numbers move, odd ones have D1 only and stay the same.
  for (int i = 0; i < 60; ++i) {
    lines += (i % 2 == 0 ? MovingSpell("M" + std::to_string(i), 2, 3000 + 37 * i)
                         : R"({"Group":"APC","Spell":{"Id":"U)" + std::to_string(i) + R"(","Loopback1":")" +
                               std::string(3000 + 37 * i, 'y') + R"(","Episodes":[)" + Episode("E1", R"("D1")") +
                               R"(]},"ExtraSpellItems":["Loopback1"]})") +
             "\n";
  }
  scratch_.WriteRaw("many.jsonl", lines);
  const std::string input = scratch_.path() + "many.jsonl";
  // The reference run has no --response-memory and one thread, so its records come in the order of
  // the input. The runs below must reproduce it under the tight limit.
  GroupRun whole = RunKrvGroup({"compare", "--tables", before_.path(), "--against", after_.path(), "-j", "1", input});
  ASSERT_EQ(whole.exitStatus, 1) << whole.err;
  EXPECT_EQ(Lines(whole.out).size(), 30u);
  // On three threads the share is 65536 / 3 = 21845 bytes, still far above the longest answer. The
  // limit thus affects how many answers are held at once, and no case may be refused for it.
  for (const char* threads : {"1", "3"}) {
    GroupRun held = RunKrvGroup({"compare", "--tables", before_.path(), "--against", after_.path(), "-j", threads,
                                 "--response-memory", "64K", input});
    EXPECT_EQ(held.exitStatus, 1) << held.err;
    // Compared as a plain condition, because EXPECT_EQ would print both reports on a mismatch,
    // each with thirty records of several KB.
    EXPECT_TRUE(held.out == whole.out) << "threads " << threads;
    // Without -q this includes the summary, so the counts and moves must agree as well.
    EXPECT_EQ(held.err, whole.err) << "threads " << threads;
  }
}

TEST_F(ExplainCompareTest, CasesThatGroupingWouldNotGroupAreTheSameUnderBothSets) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string input;
    std::string warning;
  };
  const std::string header = "SpellId,Id,PROCODET,Age,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF,Diagnosis_1,Diagnosis_2\n";
  auto spell = [](const std::string& id, const std::string& firstId = "E1", const std::string& pad = "") {
    return id + "," + firstId + ",X,40,1,1,11,300,300,D1,D3" + pad + "\n" + id + ",E2,X,40,1,1,11,300,300,D2,\n";
  };
  // In each row the first case moves and is within the limits, and the second would move too if it
  // were grouped. The spaces after the JSON request leave it valid, so its length is the only
  // thing wrong with it.
  const Case cases[] = {
      {"a line over --max-line", {"--max-line", "1K"}, cases_[2] + "\n" + cases_[3] + std::string(2000, ' ') + "\n",
       ":2: warning: the line is longer than 1024 bytes (--max-line)"},
      {"a CSV row over --max-line", {"--csv", "--mode", "APC", "--max-line", "300"},
       header + spell("S3") + spell("S4", "E1", std::string(400, 'y')),
       // A row whose cells are not kept has no SpellId: it is a spell of its own, as grouping cuts it.
       ":4: warning: line 4 is malformed: the row is longer than 300 bytes (--max-line)"},
      {"a CSV spell over --max-spell-rows", {"--csv", "--mode", "APC", "--max-spell-rows", "2"},
       header + spell("S3") + spell("S4") + "S4,E3,X,40,1,1,11,300,300,D1,D3\n",
       ":4 SpellId S4: warning: the spell has more than 2 rows (--max-spell-rows)"},
      {"a CSV row with text after a closing quote", {"--csv", "--mode", "APC"},
       header + spell("S3") + spell("S4", "\"E1\"x"),
       ":4 SpellId S4: warning: line 4 is malformed: text after the closing quote of cell 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_.WriteRaw("input", c.input);
    std::vector<std::string> arguments{"compare", "--tables", before_.path(), "--against", after_.path(), "-q"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(scratch_.path() + "input");
    GroupRun run = RunKrvGroup(arguments);
    // Status 1 comes from the first case alone; one that is left out counts as unchanged and does
    // not turn the run into a failure.
    ASSERT_EQ(run.exitStatus, 1) << run.err;
    // The whole error output is compared, so the warning must appear once for the case and not
    // once for each table set.
    EXPECT_EQ(run.err, "krv-group: " + scratch_.path() + "input" + c.warning +
                           "; the case is not grouped under either set\n");
    // Only the first case, which moves and is within the limits, is reported.
    EXPECT_EQ(run.out.find("S4"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("S3"), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace krv::testing
