// krv-group --csv on a file with each habit of users' exports that the
// plug-in takes otherwise than its writer meant: the answers stay the
// plug-in's, and standard error says why, once per kind, at its first line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "group_run.h"
#include "support/table_fixture.h"

namespace krv::testing {
namespace {

const std::string kFixture = "tests/tools/krv_group/export_habits.csv";

class ExportHabitsTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteDemoTables(tables_); }

  GroupRun Group(const std::vector<std::string>& options, std::string_view input = {}) {
    std::vector<std::string> arguments{"--tables", tables_.path(), "-q", "--csv"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return RunKrvGroup(arguments, input);
  }

  TableDirectory tables_;
};

TEST_F(ExportHabitsTest, EachHabitIsNamedAtItsFirstLineAndCounted) {
  const std::string path = std::string(KRV_SOURCE_DIR) + "/" + kFixture;
  const std::string at = "krv-group: " + path + ":";
  const std::vector<std::string> expected = {
      at + "3: warning: Group \"apc\" is no mode of the plug-in, but \"APC\" is: modes are compared in their letter "
           "case, so the spell is not grouped",
      at + "4: warning: Diagnosis_1 \"i200\" is invalid, but \"I200\" is valid: codes are compared in their letter "
           "case (2 cells in all)",
      at + "6: warning: Age \"40.0\" is invalid, but \"40\" is valid: whole numbers are taken without a decimal point",
      at + "8: warning: the spell \"S6\" has 2 rows, but the NAC mode groups at most 1 episode of a spell: the later "
           "rows come back unsuccessful, with no errors",
  };
  // The answers are the plug-in's, as they were without the warnings: a
  // code that is invalid in upper case too ("xyz") and a number that is not
  // whole ("67.5") are warned about by nobody.
  const std::string rows =
      "S1,E1,true,SL109,NP320Z,SL109;SL699,true,SL109,NP320Z,\n"
      "S2,E1,false,,,,false,,,\"PLUGIN Unknown grouping method, please use APC/NAC (spell)\"\n"
      "S3,E1,false,,,,true,,,\"Diagnosis_1 \"\"i200\"\" is invalid\"\n"
      "S4,E1,false,,,,true,,,\"Diagnosis_1 \"\"i201\"\" is invalid\"\n"
      "S5,E1,false,,,,true,,,\"Age \"\"40.0\"\" is invalid\"\n"
      "S6,E1,true,NSL121,NP320D,SL121,true,NSL121,NP320D,\n"
      "S6,E2,false,,,,true,NSL121,NP320D,\n"
      "S7,E1,false,,,,true,,,\"Diagnosis_1 \"\"xyz\"\" is invalid\"\n"
      "S8,E1,false,,,,true,,,\"Age \"\"67.5\"\" is invalid\"\n";
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("--threads ") + threads);
    const GroupRun run = Group({"--threads", threads, path});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(Lines(run.err), expected) << run.err;
    const std::vector<std::string> out = Lines(run.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(run.out.substr(out.front().size() + 1), rows);
  }
}

// The examples are exported as the plug-in takes them: nothing to say.
TEST_F(ExportHabitsTest, CleanInputsGiveNoWarning) {
  for (const char* example : {"examples/apc.csv", "examples/nac.csv"}) {
    const std::string mode = std::string(example).find("nac") != std::string::npos ? "NAC" : "APC";
    const GroupRun run = Group({"--mode", mode, std::string(KRV_SOURCE_DIR) + "/" + example});
    EXPECT_EQ(run.exitStatus, 0) << example;
    EXPECT_EQ(run.err, "") << example;
  }
}

// A single "Diagnosis" column is no list to the plug-in, which reports
// entry 0 of the list it lacks: the error names the column that would hold
// it, as the warning about the column does.
TEST_F(ExportHabitsTest, AListEntryIsNamedByItsColumnWhateverTheLayout) {
  const std::string header = "SpellId,Id,PROCODET,Age,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF,";
  const std::string cells = "S1,E1,PRV01,67,1,1,21,300,300,";
  struct Case {
    const char* name;
    std::string lists;
    std::string values;
    std::string errors;
  };
  const Case cases[] = {
      {"a single Diagnosis column", "Diagnosis", "I200", "Diagnosis_1 is blank"},
      {"numbered columns", "Diagnosis_1", "i200", "\"Diagnosis_1 \"\"i200\"\" is invalid\""},
      {"a single Procedure column beside numbered diagnoses", "Diagnosis_1,Procedure", "I200,ZZZZ", ""},
  };
  for (const Case& c : cases) {
    const GroupRun run = Group({"--mode", "APC"}, header + c.lists + "\n" + cells + c.values + "\n");
    ASSERT_EQ(run.exitStatus, 0) << c.name << ": " << run.err;
    const std::vector<std::string> out = Lines(run.out);
    ASSERT_EQ(out.size(), 2u) << c.name;
    EXPECT_TRUE(out[1].ends_with("," + c.errors)) << c.name << ": " << out[1];
  }
}

}  // namespace
}  // namespace krv::testing
