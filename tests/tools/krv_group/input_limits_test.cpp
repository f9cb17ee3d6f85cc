// krv-group on input that is not what it seems or is larger than it may be:
// each case is reported by file and line, and the run goes on for the rest.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "group_run.h"
#include "support/table_fixture.h"
#include "util/json.h"

namespace krv::testing {
namespace {

// kClean fills the last eight of these ten columns, so a row is a spell id, an episode id and
// kClean. The two orders must agree. As Diagnosis_1 comes last, text appended to kClean lengthens
// that cell, while a comma and more text makes an eleventh.
const std::string kHeader = "SpellId,Id,PROCODET,Age,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF,Diagnosis_1";
const std::string kClean = "P,70,1,1,11,300,300,D1";

// Builds one APC case of a single episode on a line of its own, so that requests can be joined
// into an input of one case per line. A text in `echoed` is sent as Loopback1 and asked back
// through ExtraSpellItems, which lets a test choose roughly how long the response becomes.
std::string Request(const std::string& spellId, const std::string& echoed = {}) {
  std::string request = R"({"Group":"APC","Spell":{"Id":")" + spellId + R"(",)";
  if (!echoed.empty()) request += R"("Loopback1":")" + echoed + R"(",)";
  request += R"("Episodes":[{"Id":"E1","SpellId":")" + spellId +
             R"(","PROCODET":"P","Age":"70","SEX":"1","CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"300",)"
             R"("TRETSPEF":"300","Diagnosis":["D1"]}]})";
  if (!echoed.empty()) request += R"(,"ExtraSpellItems":["Loopback1"])";
  return request + "}\n";
}

// Turns CSV output into one map per data row, keyed by the column names of the header. A row
// shorter than the header lacks its last keys, so reading one with at() throws rather than giving
// an empty text. Empty output gives no rows, as the loop starts at the second record.
std::vector<std::map<std::string, std::string>> OutputRows(const std::string& out) {
  const auto records = ParseCsv(out);
  std::vector<std::map<std::string, std::string>> rows;
  for (size_t r = 1; r < records.size(); ++r) {
    std::map<std::string, std::string> row;
    for (size_t c = 0; c < records[0].size() && c < records[r].size(); ++c) row[records[0][c]] = records[r][c];
    rows.push_back(std::move(row));
  }
  return rows;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class KrvGroupInputLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteTables(tables_, StandardTables()); }
  // The caller's options follow the common ones, so an option can appear twice, as -j does in the
  // case that adds "-j 1". With -q, the tests expect nothing on standard error from a run that has
  // nothing to report.
  std::vector<std::string> Arguments(std::vector<std::string> options) const {
    std::vector<std::string> arguments{"--tables", tables_.path(), "-q", "-j", "2"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return arguments;
  }
  // The tables are written anew for each test; inputs and summaries go to scratch_, so that they
  // do not land among them.
  TableDirectory tables_;
  TableDirectory scratch_;
};

TEST_F(KrvGroupInputLimitsTest, AResponseAboveTheLimitFailsItsLineAloneAndIsCounted) {
  const std::string summary = scratch_.path() + "summary.json";
  // Two threads share 64 KiB: a response of 100 KB cannot be held.
  const std::string input = Request("S1") + Request("S2", std::string(100000, 'x')) + Request("S3");
  GroupRun run = RunKrvGroup(Arguments({"--response-memory", "64K", "--summary", summary}), input);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  // The refused case still takes its line of output, so the second line belongs to S2 and S3 keeps
  // the third place.
  ASSERT_EQ(lines.size(), 3u) << run.out.substr(0, 500);
  EXPECT_TRUE(lines[0].starts_with(R"({"Success":true,"Id":"S1")")) << lines[0];
  EXPECT_TRUE(lines[2].starts_with(R"({"Success":true,"Id":"S3")")) << lines[2];
  rapidjson::Document refused;
  refused.Parse(lines[1].c_str());
  ASSERT_FALSE(refused.HasParseError()) << lines[1];
  EXPECT_FALSE(refused["Success"].GetBool());
  EXPECT_EQ(std::string(refused["Errors"][0]["Field"].GetString()), "Response");
  // Only the first digits are compared, because the response is the 100000 echoed bytes plus the
  // fields around them. The limit in the next message is exact: 64K is 65536 bytes, which the two
  // threads of -j 2 split into 32768 each.
  EXPECT_TRUE(Contains(run.err, "<stdin>:2: error: the response of 100")) << run.err;
  EXPECT_TRUE(Contains(run.err, "than the 32768 bytes one thread may hold")) << run.err;
  const std::string json = ReadFile(summary);
  // The refused response counts as a case with errors, not as a malformed one: three cases read,
  // two grouped and one with errors.
  EXPECT_TRUE(Contains(json, R"("CasesRead":3,"Grouped":2,"Successful":2,"WithErrors":1,"Malformed":0)")) << json;
  EXPECT_TRUE(Contains(json, R"({"Field":"Response","Message":"is larger than the response limit","Count":1})"))
      << json;
}

TEST_F(KrvGroupInputLimitsTest, ALineAboveTheLimitIsSkippedAnsweredWithBracesAndCounted) {
  // The second line is 5012 bytes long, well above the 1024 of 1K, while the requests around it
  // stay below that limit.
  const std::string input = Request("S1") + "{\"Group\":\"" + std::string(5000, 'A') + "\"}\n" + Request("S3");
  GroupRun run = RunKrvGroup(Arguments({"--max-line", "1K"}), input);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u);
  // The skipped line is answered with an empty object, which keeps output line N the answer to
  // input line N.
  EXPECT_EQ(lines[1], "{}");
  EXPECT_TRUE(lines[2].starts_with(R"({"Success":true,"Id":"S3")")) << lines[2];
  EXPECT_TRUE(Contains(run.err, "<stdin>:2: warning: the line is longer than 1024 bytes (--max-line)")) << run.err;
}

// Each case puts a spell S2 that cannot be grouped between two good ones. The run must still
// succeed, group S1 and S3, and repeat the reason in every output row of S2.
TEST_F(KrvGroupInputLimitsTest, CsvSpellsThatCannotBeGroupedSayWhyInTheirRows) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string csv;
    std::string warning;
    std::string errors;  // of every row of the spell S2
    // Data rows expected in the output, with the one of S1 and the one of S3 included.
    size_t rows;
  };
  // Three rows in succession with one SpellId form one spell, one row more than --max-spell-rows 2
  // allows. The response case repeats them six times: 18 rows of S2, with S1 and S3 the 20
  // expected.
  const std::string many = "S2,E1," + kClean + "\nS2,E2," + kClean + "\nS2,E3," + kClean + "\n";
  const Case cases[] = {
      {"text after a closing quote", {},
       kHeader + "\nS1,E1," + kClean + "\nS2,\"E1\"x," + kClean + "\nS3,E1," + kClean + "\n",
       "<stdin>:3: warning: malformed row: text after the closing quote of cell 2",
       "not grouped: line 3 is malformed: text after the closing quote of cell 2", 3},
      {"a row longer than --max-line", {"--max-line", "300"},
       kHeader + "\nS1,E1," + kClean + "\nS2,E1," + kClean + std::string(400, 'y') + "\nS3,E1," + kClean + "\n",
       "<stdin>:3: warning: malformed row: the row is longer than 300 bytes",
       "not grouped: line 3 is malformed: the row is longer than 300 bytes (--max-line)", 3},
      {"more rows than --max-spell-rows", {"--max-spell-rows", "2"},
       kHeader + "\nS1,E1," + kClean + "\n" + many + "S3,E1," + kClean + "\n",
       "<stdin>:3: error: the spell \"S2\" has more than 2 rows (--max-spell-rows)",
       "not grouped: the spell has more than 2 rows (--max-spell-rows)", 5},
      {"a response above the limit", {"--response-memory", "1K", "--buffer-size", "256", "-j", "1"},
       kHeader + "\nS1,E1," + kClean + "\n" + many + many + many + many + many + many + "S3,E1," + kClean + "\n",
       "<stdin>:3: error: the response of", "not grouped: the response of", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options{"--csv", "--mode", "APC"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    GroupRun run = RunKrvGroup(Arguments(options), c.csv);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, c.warning)) << run.err;
    const auto rows = OutputRows(run.out);
    // This must stop the test on a mismatch, because front() and back() below need rows to exist.
    ASSERT_EQ(rows.size(), c.rows) << run.out;
    EXPECT_EQ(rows.front().at("Success"), "true") << "the spell before is grouped";
    EXPECT_EQ(rows.back().at("Success"), "true") << "the spell after is grouped";
    // Skips the first and last rows, which belong to S1 and S3; all rows between them are S2's.
    for (size_t r = 1; r + 1 < rows.size(); ++r) {
      EXPECT_TRUE(rows[r].at("Errors").starts_with(c.errors)) << "row " << r << ": " << rows[r].at("Errors");
      // The cell is empty rather than "false", which sets a spell reported as not grouped apart
      // from one that the plug-in answered without success.
      EXPECT_EQ(rows[r].at("Success"), "") << "row " << r;
    }
  }
}

// Doubtful headers and rows bring a warning and leave the exit status at 0. A header that is one
// column holding another separator is refused with status 2, before any output is written.
TEST_F(KrvGroupInputLimitsTest, CsvHeadersAndRowsThatLookWrongAreReported) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string csv;
    int exitStatus;
    // Each is a part that standard error must contain; an empty list demands that standard error
    // be empty.
    std::vector<std::string> messages;
  };
  const std::string row = "S1,E1," + kClean + "\n";
  const Case cases[] = {
      {"semicolons read as one column", {}, "SpellId;Id;Age\nS1;E1;70\n", 2,
       {"<stdin>:1: the header is a single column that holds \";\"", "give --delimiter ';'"}},
      {"tabs read as one column", {}, "SpellId\tId\tAge\nS1\tE1\t70\n", 2, {"give --delimiter tab"}},
      {"semicolons with --delimiter", {"--delimiter", ";"}, "SpellId;Id;Age\nS1;E1;70\n", 0, {}},
      {"a name in the wrong case", {}, "SpellId,Id,age\nS1,E1,70\n", 0,
       {"<stdin>:1: warning: the column \"age\" is no input item of the plug-in; did you mean \"Age\"?"}},
      {"a list entry without its underscore", {}, "SpellId,Id,Diagnosis1\nS1,E1,D1\n", 0,
       {"the column \"Diagnosis1\" is no input item of the plug-in; did you mean \"Diagnosis_1\"?"}},
      {"a misspelt list", {}, "SpellId,Id,Diagnoses_1\nS1,E1,D1\n", 0, {"did you mean \"Diagnosis_1\"?"}},
      {"a name like nothing known", {}, "SpellId,Id,Frobnicate\nS1,E1,x\n", 0,
       {"the column \"Frobnicate\" is no input item of the plug-in; it is passed on"}},
      {"the gate, loop-back and check-number items, which the schema does not list", {},
       "SpellId,Id,GateTriggerField,GateTriggerPos,Loopback1,Loopback2,Loopback3,CSNum\nS1,E1,Procedure,0,a,b,c,1\n",
       0, {}},
      {"a short row", {}, kHeader + "\nS1,E1,P,70\n", 0,
       {"<stdin>:2: warning: 4 cells in a row of 10 columns; the missing ones are taken as empty"}},
      {"a long row", {}, kHeader + "\nS1,E1," + kClean + ",extra\n", 0,
       {"<stdin>:2: warning: 11 cells in a row of 10 columns; the extra ones are ignored"}},
      {"a spell split by other rows", {}, kHeader + "\n" + row + "S2,E1," + kClean + "\n" + row, 0,
       {"<stdin>:4: warning: the rows of SpellId \"S1\" do not follow each other (an earlier one is on line 2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options{"--csv", "--mode", "APC"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    GroupRun run = RunKrvGroup(Arguments(options), c.csv);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
    for (const std::string& message : c.messages) EXPECT_TRUE(Contains(run.err, message)) << run.err;
    if (c.messages.empty()) {
      EXPECT_EQ(run.err, "");
    }
    if (c.exitStatus != 0) {
      EXPECT_EQ(run.out, "") << "refused before any grouping";
    }
  }
}

TEST_F(KrvGroupInputLimitsTest, AnUnknownColumnIsReportedOncePerRun) {
  scratch_.WriteRaw("a.csv", "SpellId,Id,age\nS1,E1,70\n");
  scratch_.WriteRaw("b.csv", "SpellId,Id,age\nS2,E1,70\n");
  GroupRun run = RunKrvGroup(
      Arguments({"--csv", "--mode", "APC", scratch_.path() + "a.csv", scratch_.path() + "b.csv"}));
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // The search is sensitive to letter case, so the suggested "Age" in the same warning is not
  // taken for a second report. Both files have the column, yet its name may appear once in the
  // whole of standard error.
  const size_t first = run.err.find("\"age\"");
  ASSERT_NE(first, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("\"age\"", first + 1), std::string::npos) << run.err;
}

// compare and explain read CSV as grouping does: the same --delimiter, and
// the same warnings in the same words, each said once although compare reads
// its inputs twice. Each fixture ends with the spell Z, which explain picks,
// so that it reads the whole file.
TEST_F(KrvGroupInputLimitsTest, CompareAndExplainGiveGroupingsCsvWarningsOnce) {
  // Replaces every comma, which is right only because no cell of these fixtures holds one. The
  // text is taken by value, so the shared constants stay as they are.
  auto semicolons = [](std::string text) {
    std::replace(text.begin(), text.end(), ',', ';');
    return text;
  };
  const std::string header = semicolons(kHeader);
  // Neither the header nor this row ends with a line feed, unlike z, so that a case can append a
  // cell such as ";x" first.
  const std::string s1 = semicolons("S1,E1," + kClean);
  const std::string z = semicolons("Z,E1," + kClean) + "\n";
  struct Case {
    const char* name;
    std::string csv;
    // When false, the semicolon file is read with the default comma, which makes its header a
    // single column and the run end with status 2.
    bool delimiterGiven;
    int exitStatus;
    std::string message;  // after "krv-group: FILE:"; empty: no message at all
  };
  const Case cases[] = {
      {"a clean file", header + "\n" + s1 + "\n" + z, true, 0, ""},
      {"a name in the wrong case", semicolons("SpellId,Id,PROCODET,age,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF,"
                                              "Diagnosis_1\n") + s1 + "\n" + z,
       true, 0,
       "1: warning: the column \"age\" is no input item of the plug-in; did you mean \"Age\"? It is passed on as "
       "an item of its own name\n"},
      {"a name like nothing known", header + ";Frobnicate\n" + s1 + ";x\n" + z, true, 0,
       "1: warning: the column \"Frobnicate\" is no input item of the plug-in; it is passed on as an item of that "
       "name\n"},
      {"a list in a single column", header + ";Diagnosis\n" + s1 + ";D2\n" + z, true, 0,
       "1: warning: the column \"Diagnosis\" holds a single value; the list \"Diagnosis\" is read from numbered "
       "columns such as \"Diagnosis_1\"\n"},
      {"a short row", header + "\nS1;E1;P;70\n" + z, true, 0,
       "2: warning: 4 cells in a row of 10 columns; the missing ones are taken as empty\n"},
      {"a long row", header + "\n" + s1 + ";extra\n" + z, true, 0,
       "2: warning: 11 cells in a row of 10 columns; the extra ones are ignored\n"},
      {"a spell split by other rows", header + "\n" + s1 + "\n" + semicolons("S2,E1," + kClean) + "\n" + s1 + "\n" + z,
       true, 0,
       "4: warning: the rows of SpellId \"S1\" do not follow each other (an earlier one is on line 2); they are "
       "grouped as separate spells\n"},
      {"semicolons read as one column", header + "\n" + s1 + "\n" + z, false, 2,
       "1: the header is a single column that holds \";\": the file seems to be separated by ;, not \",\"; give "
       "--delimiter ';'\n"},
  };
  // All cases rewrite this one file, and all three commands read it by the same path; otherwise
  // the file name in their messages would differ and the comparison below would fail.
  const std::string input = scratch_.path() + "extract.csv";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_.WriteRaw("extract.csv", c.csv);
    std::vector<std::string> csv{"--csv", "--mode", "APC"};
    if (c.delimiterGiven) csv.insert(csv.end(), {"--delimiter", ";"});
    std::vector<std::string> group = Arguments(csv);
    group.push_back(input);
    // Both table sets are the same directory, so the two sides cannot differ by their tables and
    // the exit status can be held against grouping's.
    std::vector<std::string> compare{"compare", "--tables", tables_.path(), "--against", tables_.path(), "-q", "-j",
                                     "2"};
    compare.insert(compare.end(), csv.begin(), csv.end());
    compare.push_back(input);
    // Built without Arguments, since explain is given neither -q nor -j here; its standard error
    // must equal grouping's all the same.
    std::vector<std::string> explain{"explain", "--tables", tables_.path(), "--spell", "Z"};
    explain.insert(explain.end(), csv.begin(), csv.end());
    explain.push_back(input);

    // Grouping runs first and serves as the reference: its message is checked word for word, and
    // the other two commands are then compared with what it wrote.
    const GroupRun grouped = RunKrvGroup(group);
    EXPECT_EQ(grouped.exitStatus, c.exitStatus) << grouped.err;
    if (c.message.empty()) {
      EXPECT_EQ(grouped.err, "");
    } else {
      const std::string line = "krv-group: " + input + ":" + c.message;
      const size_t at = grouped.err.find(line);
      EXPECT_NE(at, std::string::npos) << grouped.err;
      // If the line was not found at all, `at` is npos and at + 1 wraps to 0. The search then
      // starts over and finds nothing, so a missing warning is not reported as said twice too.
      EXPECT_EQ(grouped.err.find(line, at + 1), std::string::npos) << "said twice: " << grouped.err;
    }
    for (const auto& [command, arguments] : {std::pair{"compare", compare}, std::pair{"explain", explain}}) {
      const GroupRun run = RunKrvGroup(arguments);
      EXPECT_EQ(run.exitStatus, c.exitStatus) << command << ": " << run.err;
      // Compares the whole of standard error, so a warning that is repeated, missing, worded
      // otherwise or added by one command fails here.
      EXPECT_EQ(run.err, grouped.err) << command;
      if (c.exitStatus != 0) {
        EXPECT_EQ(run.out, "") << command;
      }
    }
  }
}

}  // namespace
}  // namespace krv::testing
