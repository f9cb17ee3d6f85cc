/*
 * Collects findings from several sources and checks that the tally keeps the first of each kind
 * with a count of its like.
 */
#include "host/export_habit_tally.h"

#include <gtest/gtest.h>

#include <vector>

namespace krv::host {
namespace {

TEST(ExportHabitTallyTest, TheFirstOfEachKindWithTheCount) {
  ExportHabitTally tally;
  EXPECT_TRUE(tally.Entries().empty());
  tally.Add({{ExportHabit::Kind::kUpperCase, 4, "first"}, {ExportHabit::Kind::kLaterRows, 5, "rows"}}, "a.csv");
  tally.Add({{ExportHabit::Kind::kUpperCase, 9, "second"}}, "b.csv");
  tally.Add({{ExportHabit::Kind::kModeCase, 12, "mode"}}, "b.csv");
  // Entries come in an order of kinds, not of arrival: kModeCase was added last but stands first.
  // A kind found once has its bare text.
  const std::vector<ExportHabitTally::Entry> entries = tally.Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].kind, ExportHabit::Kind::kModeCase);
  EXPECT_EQ(entries[0].Message(), "mode");
  EXPECT_EQ(entries[1].source, "a.csv");
  EXPECT_EQ(entries[1].line, 4u);
  EXPECT_EQ(entries[1].Message(), "first (2 cells in all)");
  EXPECT_EQ(entries[2].Message(), "rows");
}

}  // namespace
}  // namespace krv::host
