// krv-group --csv: one output row per input row, the columns mapped into
// requests as the convention says, and the same results as the JSON route.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "group_run.h"
#include "support/table_fixture.h"
#include "util/json.h"

namespace krv::testing {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Runs krv-group with --csv and checks its exit status, its output table and its messages.
// OutputRows turns the output into maps keyed by column name, so the tests address cells by name
// and not by position. The example suite runs the same cases as CSV and as JSON Lines over the
// demo tables and compares the two. The other tests use a fixture with the standard tables, whose
// Group method sends CSV text on standard input and keeps the whole run in last_ for checks on the
// error stream. Tests that expect a failure or compare raw output call RunKrvGroup themselves.
const std::string kOutputHeader =
    "SpellId,Id,Success,DominantServiceLine,DominantNpoc,ServiceLine,SpellSuccess,"
    "SpellDominantServiceLine,SpellDominantNpoc,Errors";

// A missing name is recorded as a failure but does not stop the test, so the caller goes on with
// column 0 and later mismatches may only be a consequence of it.
size_t Column(const std::vector<std::string>& header, const std::string& name) {
  for (size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) return i;
  }
  ADD_FAILURE() << "no column " << name;
  return 0;
}

// The output rows as maps from column name to cell.
std::vector<std::map<std::string, std::string>> OutputRows(const std::string& out) {
  const Records records = ParseCsv(out);
  std::vector<std::map<std::string, std::string>> rows;
  if (records.empty()) {
    ADD_FAILURE() << "no header in the output";
    return rows;
  }
  const std::vector<std::string>& header = records.front();
  for (size_t r = 1; r < records.size(); ++r) {
    // A row of the wrong width fails here, yet the loop goes on. The bound on both sizes below
    // keeps it from reading past a short row; cells that are missing then have no key, and at()
    // throws for them.
    EXPECT_EQ(records[r].size(), header.size()) << "output row " << r;
    std::map<std::string, std::string> row;
    for (size_t c = 0; c < header.size() && c < records[r].size(); ++c) row[header[c]] = records[r][c];
    rows.push_back(std::move(row));
  }
  return rows;
}

// Gives an empty text for a missing member, a value that is not a string, or a value that is not
// an object. That matches the empty cell the CSV has in such a place, so callers can compare
// without checking for the member first.
std::string Text(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject() || !object.HasMember(name) || !object[name].IsString()) return {};
  return object[name].GetString();
}

// Builds the form a list takes in one cell: SL1 and SL2 become "SL1;SL2". The value must be an
// object and the entries strings, as neither is checked here.
std::string Joined(const rapidjson::Value& object, const char* name) {
  std::string joined;
  if (!object.HasMember(name) || !object[name].IsArray()) return joined;
  for (const rapidjson::Value& entry : object[name].GetArray()) {
    if (!joined.empty()) joined += ';';
    joined += entry.GetString();
  }
  return joined;
}

// Each example CSV holds cases of the JSON Lines example of the same mode.
struct ExampleCase {
  const char* csv;
  const char* jsonl;
  // Serves both as the --mode argument and as the name of the test instance, so it must be made of
  // characters GoogleTest allows in a test name and differ between cases.
  const char* mode;
};

class KrvGroupCsvExamplesTest : public ::testing::TestWithParam<ExampleCase> {
 protected:
  void SetUp() override { WriteDemoTables(tables_); }
  TableDirectory tables_;
};

// Checks first that the ids come back in input order, then looks up the JSON response of each
// row's spell and the episode in it, and compares cell by cell. The ids are checked first because
// the later lookups use them as keys.
TEST_P(KrvGroupCsvExamplesTest, EveryRowComesBackWithItsIdsAndTheResultsOfTheSameJsonRequest) {
  const ExampleCase& example = GetParam();
  const std::string csvPath = std::string(KRV_SOURCE_DIR) + "/" + example.csv;
  GroupRun run = RunKrvGroup({"--tables", tables_.path(), "-q", "--csv", "--mode", example.mode, csvPath});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  ASSERT_TRUE(run.out.starts_with(kOutputHeader + "\n")) << run.out;

  const Records input = ParseCsv(ReadFile(example.csv));
  // Besides the header there must be at least one data row, or the loops below would pass without
  // comparing anything.
  ASSERT_GT(input.size(), 1u);
  const size_t spellColumn = Column(input.front(), "SpellId");
  const size_t idColumn = Column(input.front(), "Id");
  const std::vector<std::map<std::string, std::string>> rows = OutputRows(run.out);
  // This must stop the test on a mismatch, because the loop reads input[r + 1] for each output
  // row; the added one skips the input's header.
  ASSERT_EQ(rows.size(), input.size() - 1) << "one output row per input row";
  for (size_t r = 0; r < rows.size(); ++r) {
    EXPECT_EQ(rows[r].at("SpellId"), input[r + 1][spellColumn]) << "row " << r + 1;
    EXPECT_EQ(rows[r].at("Id"), input[r + 1][idColumn]) << "row " << r + 1;
  }

  // The JSON route for the same cases, by spell id.
  GroupRun json =
      RunKrvGroup({"--tables", tables_.path(), "-q", std::string(KRV_SOURCE_DIR) + "/" + example.jsonl});
  // The JSON run gets no --mode option, unlike the CSV run above.
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  // Keyed by spell id so that rows of one spell find the same response. Documents are moved in
  // because rapidjson does not let them be copied.
  std::map<std::string, rapidjson::Document> responses;
  for (const std::string& line : Lines(json.out)) {
    rapidjson::Document response;
    response.Parse(line.c_str());
    const std::string id = Text(response, "Id");
    // A line that does not parse leaves the document null, for which Text gives an empty id, so it
    // is left out here and shows up below as a spell that was not found.
    if (!id.empty()) responses[id] = std::move(response);
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::map<std::string, std::string>& row = rows[r];
    const std::string where = std::string(example.csv) + " row " + std::to_string(r + 1);
    auto found = responses.find(row.at("SpellId"));
    ASSERT_NE(found, responses.end())
        << where << ": spell " << row.at("SpellId") << " not in " << example.jsonl;
    const rapidjson::Value& response = found->second;
    // Points into the map's document, which stays unchanged while the rows are compared. The
    // episode is found by its Id and not by its position in the list.
    const rapidjson::Value* episode = nullptr;
    for (const rapidjson::Value& candidate : response["Episodes"].GetArray()) {
      if (Text(candidate, "Id") == row.at("Id")) episode = &candidate;
    }
    ASSERT_NE(episode, nullptr) << where;
    EXPECT_EQ(row.at("Success"), (*episode)["Success"].GetBool() ? "true" : "false") << where;
    EXPECT_EQ(row.at("DominantServiceLine"), Text(*episode, "DominantServiceLine")) << where;
    EXPECT_EQ(row.at("DominantNpoc"), Text(*episode, "DominantNpoc")) << where;
    // The list is compared only when the JSON episode has that member.
    if (episode->HasMember("ServiceLine")) {
      EXPECT_EQ(row.at("ServiceLine"), Joined(*episode, "ServiceLine")) << where;
    }
    EXPECT_EQ(row.at("SpellSuccess"), response["Success"].GetBool() ? "true" : "false") << where;
    // NAC has no spell results of its own: its first episode stands for the spell.
    const rapidjson::Value& spell = std::string(example.mode) == "NAC" ? response["Episodes"][0] : response;
    EXPECT_EQ(row.at("SpellDominantServiceLine"), Text(spell, "DominantServiceLine")) << where;
    EXPECT_EQ(row.at("SpellDominantNpoc"), Text(spell, "DominantNpoc")) << where;
    // Only the presence of errors is compared, not their wording. Errors of the spell count for
    // each of its rows, so the cell may be filled although the row's own episode has none.
    EXPECT_EQ(row.at("Errors").empty(), !episode->HasMember("Errors") && !response.HasMember("Errors"))
        << where;
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, KrvGroupCsvExamplesTest,
                         ::testing::Values(ExampleCase{"examples/apc.csv", "examples/apc.jsonl", "APC"},
                                           ExampleCase{"examples/nac.csv", "examples/nac.jsonl", "NAC"}),
                         [](const auto& info) { return std::string(info.param.mode); });

// The columns of a clean APC episode for the standard fixture tables.
const std::string kHeader = "SpellId,Id,PROCODET,Age,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF";
// Seven cells, matching PROCODET to TRETSPEF in kHeader; the tests put SpellId and Id in front and
// the diagnosis or other columns behind. A change to one constant needs the same change in the
// other, or cells land under the wrong names.
const std::string kClean = "P,70,1,1,11,300,300";

// GoogleTest builds a new fixture for each test, so the tables are written afresh and last_ never
// carries over from another test.
class KrvGroupCsvTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteTables(tables_, StandardTables()); }

  // Groups `csv` given on standard input; fails the test unless it works.
  std::vector<std::map<std::string, std::string>> Group(const std::string& csv,
                                                        std::vector<std::string> options = {"--mode",
                                                                                            "APC"}) {
    std::vector<std::string> arguments{"--tables", tables_.path(), "-q", "--csv"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // Kept in the fixture because the returned rows hold only the output table, while some tests
    // also look at the warnings.
    last_ = RunKrvGroup(arguments, csv);
    EXPECT_EQ(last_.exitStatus, 0) << last_.err;
    return OutputRows(last_.out);
  }

  TableDirectory tables_;
  GroupRun last_;
};

// How cells become items and lists, seen through the errors the plug-in
// reports, which name the column that holds the entry.
TEST_F(KrvGroupCsvTest, NumberedColumnsFillListsInNumberOrderKeepingInnerEmptyCells) {
  struct Case {
    const char* name;
    std::string header;
    std::string cells;
    std::string errors;
  };
  // A reported column name shows where a cell ended up. In the first case the list is D1, XX, so
  // XX is the second entry and is named Diagnosis_2 although its column comes first. With
  // Procedure_1 and Procedure_5, BAD is also the second entry, yet the error must name
  // Procedure_5, the header's own name. In the case of inner empty cells BAD stays third, after
  // two empty entries.
  const Case cases[] = {
      {"numbers, not column order", "Diagnosis_2,Diagnosis_1", "XX,D1", R"(Diagnosis_2 "XX" is invalid)"},
      {"numbers with leading zeros", "Diagnosis_10,Diagnosis_09", "XX,D1", R"(Diagnosis_10 "XX" is invalid)"},
      {"inner empty cells keep positions", "Diagnosis_1,Diagnosis_2,Procedure_1,Procedure_2,Procedure_3",
       ",D1,,,BAD", R"(Procedure_3 "BAD" is invalid; Diagnosis_1 is blank)"},
      {"gaps in the numbers close up", "Procedure_1,Procedure_5,Diagnosis_1", "P1,BAD,D1",
       R"(Procedure_5 "BAD" is invalid)"},
      {"trailing empty cells end the list", "Diagnosis_1,Diagnosis_2,Diagnosis_3", "D1,,", ""},
  };
  for (const Case& c : cases) {
    // One row per case, with the case's columns added after the fixed nine, so the clean cells
    // cause no errors of their own.
    const auto rows = Group(kHeader + "," + c.header + "\nS1,E1," + kClean + "," + c.cells + "\n");
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].at("Errors"), c.errors) << c.name;
    EXPECT_EQ(rows[0].at("Success"), c.errors.empty() ? "true" : "false") << c.name;
  }
  // Age left out is reported as missing, not as an invalid empty text.
  const auto rows = Group(
      "SpellId,Id,PROCODET,Age,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF,Diagnosis_1\n"
      "S1,E1,P,,1,1,11,300,300,D1\n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("Errors"), "Age is blank");
}

// A spell ends where the SpellId differs from the row before, not where an id is seen for the last
// time. The fourth row has S1 again after S2, so it starts a spell of its own and its D3 gives
// SL_C; joined to the first spell it would show OUT_A.
TEST_F(KrvGroupCsvTest, ConsecutiveRowsWithOneSpellIdFormOneSpell) {
  // D1 gives the service line ranked first for spells; a spell of D3 rows
  // alone keeps D3's line.
  const auto rows = Group(kHeader + ",Diagnosis_1\n" +   //
                          "S1,E1," + kClean + ",D3\n" +  //
                          "S1,E2," + kClean + ",D1\n" +  //
                          "S2,E1," + kClean + ",D3\n" +  //
                          "S1,E3," + kClean + ",D3\n");
  ASSERT_EQ(rows.size(), 4u);
  // The first row's own diagnosis is D3, so OUT_A here can only come from the second row's D1,
  // which shows that both were grouped together. Its episode cell, checked below, still holds
  // SL_C.
  EXPECT_EQ(rows[0].at("SpellDominantServiceLine"), "OUT_A");
  EXPECT_EQ(rows[1].at("SpellDominantServiceLine"), "OUT_A");
  EXPECT_EQ(rows[0].at("DominantServiceLine"), "SL_C");
  EXPECT_EQ(rows[2].at("SpellDominantServiceLine"), "SL_C");
  EXPECT_EQ(rows[3].at("SpellDominantServiceLine"), "SL_C") << "not joined to the first S1 spell";
  for (const auto& row : rows) EXPECT_EQ(row.at("Errors"), "") << row.at("SpellId") << " " << row.at("Id");
}

// The input has no SpellId column at all, but the output keeps it with empty cells. The "(spell)"
// ending marks the error as one about the spell's id; the episode ids E1 and E2 are present.
TEST_F(KrvGroupCsvTest, RowsWithoutSpellIdAreSpellsWithoutId) {
  const auto rows = Group(
      "Id,PROCODET,Age,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF,Diagnosis_1\n"
      "E1," +
      kClean + ",D1\nE2," + kClean + ",D1\n");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("SpellId"), "");
    EXPECT_EQ(row.at("Errors"), "Id is blank (spell)") << row.at("Id");
  }
}

TEST_F(KrvGroupCsvTest, GroupColumnChoosesTheModeOfEachSpell) {
  const std::string header = "Group," + kHeader + ",ATTENDED,REFSOURC,Diagnosis_1\n";
  // The same clinical cells are used for all four rows, so differing results come from the Group
  // cell alone: OUT_A under APC becomes NCB_OUT_A under NAC.
  const std::string cells = kClean + ",5,05,D1\n";
  const auto rows =
      Group(header + "APC,S1,E1," + cells + "NAC,S1,E1," + cells + ",S2,E1," + cells + "apc,S3,E1," + cells,
            {"--mode", "NAC"});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].at("DominantServiceLine"), "OUT_A");
  EXPECT_EQ(rows[0].at("ServiceLine"), "OUT_A");
  EXPECT_EQ(rows[1].at("DominantServiceLine"), "NCB_OUT_A") << "a new Group starts a new spell";
  EXPECT_EQ(rows[1].at("SpellDominantServiceLine"), "NCB_OUT_A");
  EXPECT_EQ(rows[1].at("ServiceLine"), "OUT_A");
  EXPECT_EQ(rows[2].at("DominantServiceLine"), "NCB_OUT_A") << "an empty Group cell takes --mode";
  // The lower-case "apc" is passed on and refused, not corrected and not replaced by --mode. The
  // refusal is a result of that row only: the run still ends with status 0, which Group checks,
  // and the other rows keep their results.
  EXPECT_EQ(rows[3].at("Success"), "false");
  EXPECT_EQ(rows[3].at("SpellSuccess"), "false");
  EXPECT_EQ(rows[3].at("Errors"), "PLUGIN Unknown grouping method, please use APC/NAC (spell)");
}

TEST_F(KrvGroupCsvTest, QuotedCellsCrLfAndAByteOrderMarkAreRead) {
  // The three ids cover a comma, a doubled quote and a line break inside quotes. The CR LF inside
  // the quotes must survive unchanged, while the one at the end of a row must not become part of
  // the last cell.
  const std::string csv = "\xEF\xBB\xBF" + kHeader + ",Diagnosis_1\r\n" + "S1,\"E,1\"," + kClean + ",D1\r\n" +
                          "S1,\"E\"\"2\"," + kClean + ",\"D1\"\r\n" + "S1,\"E\r\n3\"," + kClean + ",D1\r\n";
  const auto rows = Group(csv);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("Id"), "E,1");
  EXPECT_EQ(rows[1].at("Id"), "E\"2");
  EXPECT_EQ(rows[2].at("Id"), "E\r\n3");
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("SpellId"), "S1") << "the byte-order mark is not part of the first column's name";
    EXPECT_EQ(row.at("Success"), "true") << row.at("Id");
  }
}

TEST_F(KrvGroupCsvTest, BlankRowsAreSkippedAndLongRowsReported) {
  const auto rows = Group(kHeader + ",Diagnosis_1\n\n,,,,\nS1,E1," + kClean + ",D1,extra\n\n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("Success"), "true");
  EXPECT_NE(last_.err.find("<stdin>:4: warning"), std::string::npos) << last_.err;
}

TEST_F(KrvGroupCsvTest, ManyThreadsKeepRowOrder) {
  std::string csv = kHeader + ",Diagnosis_1,Diagnosis_2\n";
  size_t rowCount = 0;
  for (int spell = 0; spell < 300; ++spell) {
    // Spells have one, two or three episodes in turn, which gives 600 rows for 300 spells. Every
    // fourth spell has the invalid code XX, so rows with errors are spread among clean ones and
    // the output differs from spell to spell.
    for (int episode = 0; episode <= spell % 3; ++episode, ++rowCount) {
      csv += "S" + std::to_string(spell) + ",E" + std::to_string(episode) + "," + kClean + "," +
             (spell % 4 ? "D1" : "XX") + "," + (episode % 2 ? "D3" : "") + "\n";
    }
  }
  GroupRun one = RunKrvGroup({"--tables", tables_.path(), "-q", "--csv", "--mode", "APC", "-j", "1"}, csv);
  GroupRun many = RunKrvGroup({"--tables", tables_.path(), "-q", "--csv", "--mode", "APC", "-j", "8"}, csv);
  ASSERT_EQ(one.exitStatus, 0) << one.err;
  ASSERT_EQ(many.exitStatus, 0) << many.err;
  // One line per input row and one for the header, 601 in all. Counting lines works because no
  // cell in this input holds a line break.
  EXPECT_EQ(Lines(one.out).size(), rowCount + 1);
  // The raw texts are compared, so rows finished by another thread out of turn would fail even if
  // their contents were right.
  EXPECT_EQ(many.out, one.out);
}

TEST_F(KrvGroupCsvTest, SeveralFilesEachWithItsOwnHeaderGiveOneTable) {
  TableDirectory scratch;
  // This file has Id before SpellId and the next has them the other way round, so applying the
  // first header to the second file would swap the ids.
  scratch.WriteRaw("a.csv", "Id,SpellId," +
                                std::string("PROCODET,Age,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF") +
                                ",Diagnosis_1\nE1,S1," + kClean + ",D1\n");
  scratch.WriteRaw("b.csv", kHeader + ",Diagnosis_1\nS1,E2," + kClean + ",XX\n");
  GroupRun run = RunKrvGroup({"--tables", tables_.path(), "-q", "--csv", "--mode", "APC",
                              scratch.path() + "a.csv", scratch.path() + "b.csv"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const auto rows = OutputRows(run.out);
  // Both files use the id S1. Two rows also means the header is written once; a second one would
  // appear here as a third row.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("Id"), "E1");
  EXPECT_EQ(rows[0].at("Success"), "true");
  EXPECT_EQ(rows[1].at("Id"), "E2");
  EXPECT_EQ(rows[1].at("Errors"), R"(Diagnosis_1 "XX" is invalid)") << "a spell never spans two files";
}

TEST_F(KrvGroupCsvTest, UnusableInputsStopWithStatusTwoAndAPlace) {
  struct Case {
    const char* name;
    std::string csv;
    std::vector<std::string> options;
    std::string message;
  };
  const Case cases[] = {
      {"no mode", kHeader + "\nS1,E1," + kClean + "\n", {}, "<stdin> has no Group column"},
      {"a column twice",
       "SpellId,Id,Age,Age\n",
       {"--mode", "APC"},
       "<stdin>:1: the column \"Age\" appears twice"},
      {"one entry twice",
       "Id,Diagnosis_1,Diagnosis_01\n",
       {"--mode", "APC"},
       "<stdin>:1: the column \"Diagnosis_01\""},
      {"a quote left open",
       kHeader + "\nS1,E1\nS2,\"E1,\n\n",
       {"--mode", "APC"},
       "<stdin>:3: a quoted cell is not closed"},
  };
  for (const Case& c : cases) {
    // The arguments are built here and not through Group, which would fail the test on any status
    // other than 0.
    std::vector<std::string> arguments{"--tables", tables_.path(), "-q", "--csv"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    GroupRun run = RunKrvGroup(arguments, c.csv);
    EXPECT_EQ(run.exitStatus, 2) << c.name;
    // Searches for the message as part of the error text, so other words may follow it, but the
    // program name and the place must stand directly before it.
    EXPECT_NE(run.err.find("krv-group: " + c.message), std::string::npos) << c.name << ": " << run.err;
  }
}

}  // namespace
}  // namespace krv::testing
