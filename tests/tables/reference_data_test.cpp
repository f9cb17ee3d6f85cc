#include "tables/reference_data.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/faulty_source.h"
#include "support/recording_diagnostics.h"
#include "support/table_fixture.h"

namespace krv {
namespace {

using testing::TableDirectory;

using Recorder = testing::RecordingDiagnostics;

TEST(ReferenceDataTest, IntegerConversion) {
  struct Case {
    const char* cell;
    bool ok;
    int32_t value;
  } cases[] = {
      {"+5", true, 5},          {"-0", true, 0},           {"5", true, 5},
      {" 5", false, 0},         {"5 ", false, 0},          {"2147483648", false, 0},
      {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN}, {"1.0", false, 0},
      {"-", false, 0},          {"", false, 0},            {"0x10", false, 0},
      {"007", true, 7},         {"1,000", false, 0},
  };
  // The value is compared when the conversion succeeds; what a failed one leaves in it is not
  // tested here.
  for (const Case& c : cases) {
    int32_t value = 0;
    bool ok = ReferenceData::ParseInteger(c.cell, &value);
    EXPECT_EQ(ok, c.ok) << '"' << c.cell << '"';
    if (ok && c.ok) {
      EXPECT_EQ(value, c.value) << '"' << c.cell << '"';
    }
  }
}

TEST(ReferenceDataTest, LoadsTheStandardSet) {
  TableDirectory dir;
  testing::WriteTables(dir, testing::StandardTables());
  ReferenceData data;
  Recorder recorder;
  ASSERT_TRUE(data.Load(dir.path(), &recorder));
  EXPECT_FALSE(recorder.Has(Severity::kError, ""));
  ASSERT_NE(data.FindValidationList("ICD"), nullptr);
  EXPECT_TRUE(data.FindValidationList("ICD")->contains("D1"));
  ASSERT_NE(data.FindList("Approach"), nullptr);
  EXPECT_EQ(data.FindList("Approach")->at("A1"), -1);  // empty value cell
  EXPECT_EQ(data.FindList("ProcHier")->at("P2"), 9);
  EXPECT_EQ(data.serviceLineToNpoc().at("SL_B"), "NP_B");
  EXPECT_EQ(data.triggerTable().at("APC").at("Default").size(), 3u);
  EXPECT_NE(data.FindRule("IsCardiac"), nullptr);
}

TEST(ReferenceDataTest, ListValuesAndTableEnd) {
  TableDirectory dir;
  // A value cell that is not a whole 32-bit integer loads as -1 and its code stays in the list.
  // That covers the empty cell, " 5" with its space, "1.0", and 2147483648, which is one past the
  // largest value. The code "dup" comes twice and keeps its second value, 2.
  WriteTables(dir, testing::TablesWithLists(
      "L,empty,\nL,plus,+5\nL,negzero,-0\nL,lead, 5\nL,trail,5 \nL,big,2147483648\n"
      "L,min,-2147483648\nL,dec,1.0\nL,dash,-\nL,dup,1\nL,dup,2\n"
      "Approach,A1,\nSite,S1,2\n"
      "\n"
      "After,blank,1\n"));
  ReferenceData data;
  Recorder recorder;
  ASSERT_TRUE(data.Load(dir.path(), &recorder));
  const CodeValueMap* list = data.FindList("L");
  ASSERT_NE(list, nullptr);
  struct Expect {
    const char* code;
    int32_t value;
  } expected[] = {{"empty", -1}, {"plus", 5},  {"negzero", 0}, {"lead", -1},  {"trail", -1},
                  {"big", -1},   {"min", INT32_MIN}, {"dec", -1}, {"dash", -1}, {"dup", 2}};
  for (const Expect& e : expected) EXPECT_EQ(list->at(e.code), e.value) << e.code;
  EXPECT_EQ(data.FindList("After"), nullptr) << "rows after a blank line are not loaded";
  // The single row after the blank line is counted in the notice, so a table that was cut short
  // does not go unreported.
  EXPECT_TRUE(recorder.Has(Severity::kNotice, "1 later rows are ignored"));
  EXPECT_TRUE(recorder.Has(Severity::kNotice, "is not an integer"));
}

// Without notices the rows of a list are set run by run; the lists must be
// exactly those of the row-by-row load that reports each replaced code.
TEST(ReferenceDataTest, ListsLoadAlikeWithAndWithoutNotices) {
  // "L" comes in two runs with "M" between them. "a" is replaced within the first run (1 becomes
  // 3), while "b" is replaced by the second (2 becomes 5).
  std::string rows = "L,a,1\nL,b,2\nL,a,3\nM,x,\nM,y,bad\nL,c,4\nL,b,5\n"
                     "Approach,A1,\nSite,S1,2\nEmpty,,7\n";
  // 300 rows share 250 codes, so the last 50 rows replace earlier ones: "code0" gets 0 and later
  // 250, while "code249" is met once and keeps 249.
  for (int i = 0; i < 300; ++i) rows += "Big,code" + std::to_string(i % 250) + "," + std::to_string(i) + "\n";
  TableDirectory dir;
  std::map<std::string, std::string> tables = testing::TablesWithLists(rows);
  // Validation lists in runs too: a duplicate within a run, a list met again.
  tables["ValidationLists.csv.enc"] += "V,1\nV,2\nV,1\nW,9\nV,3\nV,2\n";
  WriteTables(dir, tables);
  ReferenceData quiet, noticed;
  Recorder recorder;
  ASSERT_TRUE(quiet.Load(dir.path()));
  ASSERT_TRUE(noticed.Load(dir.path(), &recorder));
  EXPECT_EQ(quiet.lists(), noticed.lists());
  EXPECT_EQ(quiet.validationLists(), noticed.validationLists());
  const CodeSet* v = quiet.FindValidationList("V");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->size(), 3u);
  EXPECT_TRUE(v->contains("3"));
  const CodeValueMap* l = quiet.FindList("L");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->size(), 3u);
  EXPECT_EQ(l->at("a"), 3) << "a later row of the same run replaces";
  EXPECT_EQ(l->at("b"), 5) << "a later run of the same list replaces";
  EXPECT_EQ(l->at("c"), 4);
  EXPECT_EQ(quiet.FindList("M")->at("y"), -1);
  EXPECT_EQ(quiet.FindList("Empty")->at(""), 7);
  const CodeValueMap* big = quiet.FindList("Big");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->size(), 250u);
  EXPECT_EQ(big->at("code0"), 250);
  EXPECT_EQ(big->at("code249"), 249);
}

TEST(ReferenceDataTest, SimpleTablesRules) {
  TableDirectory dir;
  auto tables = testing::StandardTables();
  // The row "," has two empty cells and is not a blank line: it makes a list with an empty name
  // that holds an empty code, and the table goes on to "ICD,B".
  tables["ValidationLists.csv.enc"] = "ICD,A\nICD,A\n,\nICD,B\n";
  tables["ServiceLineToNPoC.csv.enc"] = ",X\nSL1,N1\nSL1,N2\n";
  // Lines end at the line feed alone, so the carriage return before it belongs to the output code.
  tables["ServiceLineToOutputCode.csv.enc"] = "SL1,O1\r\nSL2,O2\r\n";
  WriteTables(dir, tables);
  ReferenceData data;
  ASSERT_TRUE(data.Load(dir.path()));
  const CodeSet* icd = data.FindValidationList("ICD");
  ASSERT_NE(icd, nullptr);
  EXPECT_EQ(icd->size(), 2u);
  ASSERT_NE(data.FindValidationList(""), nullptr) << "empty names are ordinary keys";
  EXPECT_TRUE(data.FindValidationList("")->contains(""));
  EXPECT_EQ(data.serviceLineToNpoc().size(), 1u) << "an empty service line is skipped";
  EXPECT_EQ(data.serviceLineToNpoc().at("SL1"), "N2") << "the later row wins";
  EXPECT_EQ(data.serviceLineToOutputCode().at("SL2"), "O2\r") << "CR stays in the last cell";
}

TEST(ReferenceDataTest, MissingFileFailsButOthersLoad) {
  TableDirectory dir;
  WriteTables(dir, testing::StandardTables());
  // This file is read before ServiceLineToOutputCode.csv.enc, so the checks below show that a
  // missing file fails the load without stopping it.
  dir.Remove("ServiceLineToNPoC.csv.enc");
  ReferenceData data;
  Recorder recorder;
  EXPECT_FALSE(data.Load(dir.path(), &recorder));
  EXPECT_TRUE(recorder.Has(Severity::kError, "ServiceLineToNPoC.csv.enc"));
  EXPECT_TRUE(recorder.Has(Severity::kError, dir.path() + "ServiceLineToNPoC.csv.enc"));
  EXPECT_FALSE(data.serviceLineToOutputCode().empty()) << "the later file still loads";
  EXPECT_TRUE(data.serviceLineToNpoc().empty());
}

// A set with a rule naming an undefined list and trigger rows naming
// undefined rules: the plug-in's load stops at the first; a checking load
// reports each and goes on, and still fails.
TEST(ReferenceDataTest, EveryErrorIsReportedOnlyWhenAsked) {
  auto tables = testing::StandardTables();
  tables["RuleDefs.csv.enc"] += "Bad,DataItemInList,Diagnosis,1,1,,NoSuchList\nAlsoBad,True,,,,,Nowhere\n";
  tables["TriggerAndRulesToHrg.csv.enc"] +=
      "APC,Default,11,Missing,SL_A,,Always,x\nAPC,Default,12,Always,SL_A,,Gone,x\nAPC,Default,13,Always,SL_B,,Always,y\n";
  TableDirectory dir;
  WriteTables(dir, tables);
  {
    ReferenceData data;
    Recorder recorder;
    EXPECT_FALSE(data.Load(dir.path(), &recorder));
    EXPECT_EQ(recorder.Errors(),
              "7:Rule missing from list table: rule \"Bad\" names list \"NoSuchList\", which is not defined\n");
    EXPECT_FALSE(data.WasRead(ReferenceData::kRuleDefinitionsFile));
    EXPECT_FALSE(data.WasRead(ReferenceData::kTriggerTableFile));
  }
  ReferenceData data;
  data.SetReportEveryError(true);
  Recorder recorder;
  EXPECT_FALSE(data.Load(dir.path(), &recorder));
  EXPECT_EQ(recorder.Errors(),
            "7:Rule missing from list table: rule \"Bad\" names list \"NoSuchList\", which is not defined\n"
            "8:Rule missing from list table: rule \"AlsoBad\" names list \"Nowhere\", which is not defined\n"
            "7:column 4 names rule \"Missing\", which is not defined\n"
            "8:column 7 names rule \"Gone\", which is not defined\n");
  for (std::string_view file : ReferenceData::kTableFiles) EXPECT_TRUE(data.WasRead(file)) << file;
  // The rules are defined, their conditions without the missing list; the
  // rows after the undefined names are read.
  ASSERT_NE(data.FindRule("Bad"), nullptr);
  ASSERT_EQ(data.FindRule("Bad")->conditions.size(), 1u);
  EXPECT_EQ(data.FindRule("Bad")->conditions[0].list, nullptr);
  EXPECT_TRUE(data.triggerTable().at("APC").at("Default").contains("13"));
  EXPECT_FALSE(data.triggerTable().at("APC").at("Default").contains("11"));
  EXPECT_FALSE(data.serviceLineToOutputCode().empty());
}

// Without the lists, a checking load reads the rules without looking their
// lists up (every name would be undefined), and without the rules the
// trigger rows likewise.
TEST(ReferenceDataTest, ACheckingLoadNamesNothingIntoATableNotRead) {
  TableDirectory dir;
  WriteTables(dir, testing::StandardTables());
  dir.Remove("Lists.csv.enc");
  ReferenceData data;
  data.SetReportEveryError(true);
  Recorder recorder;
  EXPECT_FALSE(data.Load(dir.path(), &recorder));
  EXPECT_FALSE(recorder.Has(Severity::kError, "Rule missing from list table"));
  EXPECT_FALSE(recorder.Has(Severity::kError, "names rule"));
  EXPECT_FALSE(data.WasRead(ReferenceData::kListsFile));
  EXPECT_TRUE(data.WasRead(ReferenceData::kRuleDefinitionsFile));
  EXPECT_TRUE(data.WasRead(ReferenceData::kTriggerTableFile));
  EXPECT_FALSE(data.ruleDefinitions().empty());

  TableDirectory noRules;
  WriteTables(noRules, testing::StandardTables());
  noRules.Remove("RuleDefs.csv.enc");
  ReferenceData without;
  without.SetReportEveryError(true);
  Recorder findings;
  EXPECT_FALSE(without.Load(noRules.path(), &findings));
  EXPECT_FALSE(findings.Has(Severity::kError, "names rule"));
  EXPECT_TRUE(without.WasRead(ReferenceData::kTriggerTableFile));
  EXPECT_TRUE(without.triggerTable().empty());
}

TEST(ReferenceDataTest, DirectoryWithoutSeparatorFindsNothing) {
  TableDirectory dir;
  WriteTables(dir, testing::StandardTables());
  // Load puts the file names directly behind the given path. Without the final separator, the
  // directory's name and the file's name run together into a path that does not exist.
  std::string noSeparator = dir.path().substr(0, dir.path().size() - 1);
  ReferenceData data;
  EXPECT_FALSE(data.Load(noSeparator));
  EXPECT_TRUE(data.lists().empty());
}

TEST(ReferenceDataTest, SecondLoadGivesTheSameTables) {
  TableDirectory dir;
  WriteTables(dir, testing::StandardTables());
  ReferenceData data;
  ASSERT_TRUE(data.Load(dir.path()));
  ReferenceData again;
  ASSERT_TRUE(again.Load(dir.path()));
  EXPECT_EQ(again.lists(), data.lists());
  EXPECT_EQ(again.validationLists(), data.validationLists());
  EXPECT_EQ(again.ruleDefinitions().size(), data.ruleDefinitions().size());
}

// The modes and rules hold pointers into the tables for as long as the
// object lives: a second load into it is refused, table by table, and
// leaves every table and address as it was.
TEST(ReferenceDataTest, SecondLoadIntoOneObjectFailsAndChangesNothing) {
  TableDirectory dir;
  WriteTables(dir, testing::StandardTables());
  ReferenceData data;
  ASSERT_TRUE(data.Load(dir.path()));
  const auto lists = data.lists();
  const size_t rules = data.ruleDefinitions().size();
  const CodeValueMap* ranking = data.FindList("ProcHier");
  ASSERT_NE(ranking, nullptr);
  Recorder recorder;
  EXPECT_FALSE(data.Load(dir.path(), &recorder));
  for (std::string_view file : ReferenceData::kTableFiles) {
    bool refused = false;
    for (const auto& finding : recorder.findings) {
      refused |= finding.severity == Severity::kError && finding.file == file &&
                 finding.message.starts_with("already loaded");
    }
    EXPECT_TRUE(refused) << file << "\n" << recorder.Errors();
  }
  EXPECT_FALSE(data.LoadLists(dir.path() + "Lists.csv.enc"));
  EXPECT_EQ(data.lists(), lists);
  EXPECT_EQ(data.ruleDefinitions().size(), rules);
  EXPECT_EQ(data.FindList("ProcHier"), ranking);
}

TEST(ReferenceDataTest, WrongKeyGivesMeaninglessRows) {
  TableDirectory dir;
  WriteTables(dir, testing::StandardTables());
  ReferenceData data;
  // The key has to be set before Load, which decrypts the files while reading them.
  data.SetKey("0123456789abcdef");
  // Nothing checks the key: the loaders keep what happens to fit, the load
  // itself reports success unless a rule names a missing list.
  EXPECT_TRUE(data.Load(dir.path()));
  EXPECT_EQ(data.FindList("ProcHier"), nullptr);
}

// A read error in any of the six files fails the load, naming the file, the
// byte at which the read failed and the system's reason, while the other
// files still load; before, the table was silently cut at the failed read.
TEST(ReferenceDataTest, ReadErrorFailsTheLoad) {
  auto tables = testing::StandardTables();
  // Big enough for seven reads: 3,000 more codes in the validation lists.
  for (int i = 0; i < 3000; ++i) tables["ValidationLists.csv.enc"] += "ICD,X" + std::to_string(i) + "\n";
  TableDirectory dir;
  testing::WriteTables(dir, tables);
  struct Case {
    std::string file;
    int failingCall;
    std::string error;
  };
  const Case cases[] = {
      {"ValidationLists.csv.enc", 7, "read error at byte 24576: Input/output error"},
      {"ValidationLists.csv.enc", 1, "read error at byte 0: Input/output error"},
      {"Lists.csv.enc", 1, "read error at byte 0: Input/output error"},
      {"RuleDefs.csv.enc", 1, "read error at byte 0: Input/output error"},
      {"TriggerAndRulesToHrg.csv.enc", 1, "read error at byte 0: Input/output error"},
      {"ServiceLineToNPoC.csv.enc", 1, "read error at byte 0: Input/output error"},
      {"ServiceLineToOutputCode.csv.enc", 1, "read error at byte 0: Input/output error"},
  };
  for (const Case& c : cases) {
    ReferenceData data;
    // Each case opens the files as usual and wraps just the named one, so the failure comes from a
    // read and not from opening. A file that cannot be opened is passed on as null with its error
    // text.
    data.SetFileOpener([&](const std::string& path, std::string* error) -> std::unique_ptr<ByteSource> {
      std::unique_ptr<ByteSource> file = OpenInputFile(path, error);
      // The "/" makes the whole file name count. Without it, the case for "Lists.csv.enc" would
      // also match "ValidationLists.csv.enc" and break two files at once.
      if (file == nullptr || !path.ends_with("/" + c.file)) return file;
      return std::make_unique<testing::FaultySource>(std::move(file), c.failingCall);
    });
    Recorder recorder;
    EXPECT_FALSE(data.Load(dir.path(), &recorder)) << c.file;
    const std::string expected = "0:cannot read table file \"" + c.file + "\" at \"" + dir.path() + c.file + "\": " + c.error + "\n";
    // Lists or rule definitions that cannot be read leave rules naming
    // undefined lists, or trigger rows naming undefined rules, as missing
    // files do.
    if (c.file == "Lists.csv.enc" || c.file == "RuleDefs.csv.enc") {
      // The read error must come first; the errors that follow from it are left open.
      EXPECT_EQ(recorder.Errors().substr(0, expected.size()), expected);
    } else {
      // The whole text is compared, so any further error fails the test.
      EXPECT_EQ(recorder.Errors(), expected);
    }
    // X2999 is the last code added, so finding it shows that the validation lists were read to
    // their end. The cases that break this very file are left out.
    if (c.file != "ValidationLists.csv.enc") {
      EXPECT_TRUE(data.FindValidationList("ICD")->contains("X2999")) << c.file << ": the other files load";
    }
  }
  // The same files through the real file layer load.
  ReferenceData data;
  // This load uses no replaced opener and must report no failure, which ties the errors above to
  // the faulty source and not to the tables.
  Recorder recorder;
  EXPECT_TRUE(data.Load(dir.path(), &recorder)) << recorder.Errors();
  EXPECT_TRUE(data.FindValidationList("ICD")->contains("X2999"));
}

}  // namespace
}  // namespace krv
