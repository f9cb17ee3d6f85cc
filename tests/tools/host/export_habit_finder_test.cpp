/*
 * Checks what the finder reports about values and rows the plug-in turns down for their form: a
 * code in lower case, a whole number with a decimal point, a mode in another letter case, more
 * rows than a mode groups. A test opens a spell with StartSpell, which takes the mode, the rows
 * and the vector for the findings, and then passes in errors or episodes by row index. The finder
 * puts its own questions to the stub export below, whose counter shows how many requests were
 * really made.
 */
#include "host/export_habit_finder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>


namespace krv::host {
namespace {

// A plug-in that knows the codes I200 and J189 and the age 40, and says of
// every other value of a one-item request that it "is invalid", as the
// plug-in's validation does; it counts the requests it answers.
int gProbes = 0;

uint32_t ValidatingExport(int32_t, const char* request, char* buffer, int32_t capacity) {
  ++gProbes;
  const std::string text(request);
  bool valid = false;
  // The quotes are part of what is searched for, so "140" does not pass for "40", and "i200" is
  // not taken for "I200".
  for (const char* known : {"\"I200\"", "\"J189\"", "\"40\""}) valid = valid || text.find(known) != std::string::npos;
  const std::string field = text.find("\"Age\"") != std::string::npos ? "Age" : "Diagnosis";
  // Even a known value gets an unsuccessful episode, with an error on SEX. Whether the value is
  // valid therefore shows only in the field and message of the errors, not in Success.
  const std::string answer =
      valid ? R"({"Success":true,"Episodes":[{"Success":false,"Errors":[{"Field":"SEX","Message":"is blank"}]}]})"
            : R"({"Success":true,"Episodes":[{"Success":false,"Errors":[{"Field":")" + field +
                  R"(","Message":"is invalid","Value":"x","Index":""}]}]})";
  // Zero stands for no answer written; otherwise the length returned includes the terminating
  // zero. The request has been counted by now in either case.
  if (buffer == nullptr || capacity < 256 || answer.size() + 1 > static_cast<size_t>(capacity)) return 0;
  std::memcpy(buffer, answer.c_str(), answer.size() + 1);
  return static_cast<uint32_t>(answer.size() + 1);
}

// The number is the most episodes of one spell that the mode groups: 87 for APC, 1 for NAC.
const std::map<std::string, uint64_t, std::less<>> kModes = {{"APC", 87}, {"NAC", 1}};

std::vector<CsvRow> Rows(size_t count) {
  std::vector<CsvRow> rows(count);
  for (size_t i = 0; i < count; ++i) rows[i].line = 10 + i;
  return rows;
}

struct ErrorCase {
  const char* name;
  std::string column, field;
  bool inList;
  std::string value, message;
  std::vector<std::string> expected;  // the texts found
  int probes;                         // requests made for it
};

TEST(ExportHabitFinderTest, InvalidValuesThatAnotherSpellingMakesValid) {
  const ErrorCase cases[] = {
      {"lower case, valid in upper case", "Diagnosis_1", "Diagnosis", true, "i200", "is invalid",
       {"Diagnosis_1 \"i200\" is invalid, but \"I200\" is valid: codes are compared in their letter case"}, 1},
      {"lower case, invalid in upper case too", "Diagnosis_2", "Diagnosis", true, "xyz", "is invalid", {}, 1},
      {"upper case already: nothing to ask", "Diagnosis_1", "Diagnosis", true, "I999", "is invalid", {}, 0},
      {"a whole number with a decimal point", "Age", "Age", false, "40.0", "is invalid",
       {"Age \"40.0\" is invalid, but \"40\" is valid: whole numbers are taken without a decimal point"}, 1},
      {"a point and no digits after it", "Age", "Age", false, "40.", "is invalid",
       {"Age \"40.\" is invalid, but \"40\" is valid: whole numbers are taken without a decimal point"}, 1},
      {"a number that is not whole", "Age", "Age", false, "40.5", "is invalid", {}, 0},
      {"a whole number invalid without its point too", "Age", "Age", false, "41.00", "is invalid", {}, 1},
      {"no digits before the point", "Age", "Age", false, ".0", "is invalid", {}, 0},
      {"another message", "Diagnosis_1", "Diagnosis", true, "i200", "is blank", {}, 0},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new finder for each case keeps answers remembered from an earlier one out of the count:
    // "40.0" and "40." both lead to the question "40", and each must cost one request.
    ExportHabitFinder finder(kModes, &ValidatingExport);
    const std::vector<CsvRow> rows = Rows(1);
    std::vector<ExportHabit> found;
    gProbes = 0;
    finder.StartSpell("APC", rows, &found);
    finder.Error(0, c.column, c.field, c.inList, c.value, c.message);
    std::vector<std::string> texts;
    for (const ExportHabit& habit : found) {
      texts.push_back(habit.text);
      EXPECT_EQ(habit.line, 10u);
    }
    EXPECT_EQ(texts, c.expected);
    EXPECT_EQ(gProbes, c.probes);
  }
}

TEST(ExportHabitFinderTest, WhatThePlugInSaidOfAValueIsAskedOnce) {
  ExportHabitFinder finder(kModes, &ValidatingExport);
  const std::vector<CsvRow> rows = Rows(2);
  std::vector<ExportHabit> found;
  gProbes = 0;
  for (int spell = 0; spell < 3; ++spell) {
    finder.StartSpell("APC", rows, &found);
    finder.Error(0, "Diagnosis_1", "Diagnosis", true, "j189", "is invalid");
    finder.Error(1, "Diagnosis_1", "Diagnosis", true, "j189", "is invalid");
    // The size stays 2 over three spells because StartSpell empties the vector; otherwise it would
    // grow to 4 and 6. Both rows get their finding although only the first error of all six makes
    // a request.
    EXPECT_EQ(found.size(), 2u) << "spell " << spell;
  }
  EXPECT_EQ(gProbes, 1);
  // Another mode is another question.
  finder.StartSpell("NAC", rows, &found);
  finder.Error(0, "Diagnosis_1", "Diagnosis", true, "j189", "is invalid");
  EXPECT_EQ(gProbes, 2);
}

TEST(ExportHabitFinderTest, AModeInAnotherLetterCase) {
  const struct {
    const char* group;
    bool found;
  } cases[] = {{"apc", true}, {"Nac", true}, {"APC", false}, {"XYZ", false}, {"", false}, {"APCX", false}};
  for (const auto& c : cases) {
    ExportHabitFinder finder(kModes, &ValidatingExport);
    const std::vector<CsvRow> rows = Rows(1);
    std::vector<ExportHabit> found;
    // StartSpell alone makes this finding, with no error or episode passed in. "APC" is exact, and
    // "XYZ", "" and "APCX" equal no mode in any letter case.
    finder.StartSpell(c.group, rows, &found);
    ASSERT_EQ(found.size(), c.found ? 1u : 0u) << c.group;
    if (c.found) {
      EXPECT_EQ(found[0].kind, ExportHabit::Kind::kModeCase);
      EXPECT_NE(found[0].text.find("Group \"" + std::string(c.group) + "\" is no mode of the plug-in"),
                std::string::npos);
    }
  }
}

TEST(ExportHabitFinderTest, RowsBeyondTheEpisodesAModeGroupsOncePerSpell) {
  ExportHabitFinder finder(kModes, &ValidatingExport);
  const std::vector<CsvRow> rows = Rows(3);
  std::vector<ExportHabit> found;
  finder.StartSpell("NAC", rows, &found);
  finder.Episode(0, true, 0, "S4");
  finder.Episode(1, false, 0, "S4");
  finder.Episode(2, false, 0, "S4");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].line, 11u);
  EXPECT_EQ(found[0].text,
            "the spell \"S4\" has 3 rows, but the NAC mode groups at most 1 episode of a spell: the later rows come "
            "back unsuccessful, with no errors");
  // An episode with errors is answered, and so is any within the mode's most.
  finder.StartSpell("NAC", rows, &found);
  finder.Episode(1, false, 2, "S5");
  finder.StartSpell("APC", rows, &found);
  finder.Episode(1, false, 0, "S6");
  EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace krv::host
