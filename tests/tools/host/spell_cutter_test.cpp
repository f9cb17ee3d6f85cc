/*
 * Feeds rows one at a time to a SpellCutter and checks whether each joins the current spell,
 * starts a new one or continues one that reached the row limit. Take gets the SpellId, the Group
 * and the row's position; split, spellId and group then describe the row just taken. A spell is
 * split when its SpellId comes back after another one, and split gives the position where that
 * SpellId first started. StartInput forgets the SpellIds seen, while the count of splits runs on.
 */
#include "host/spell_cutter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace krv::host {
namespace {

using Cut = SpellCutter::Cut;

struct Row {
  std::string spellId;
  std::string group;
  Cut cut;
  std::optional<uint64_t> split;  // of a row that starts a spell
};

struct CutCase {
  const char* name;
  uint64_t maxSpellRows;
  std::vector<Row> rows;  // positions are 1, 2, ...
  uint64_t splits;
};

// Gives the cut as a word, so that a failed comparison prints "joins" or "starts" instead of a
// bare enum value.
std::string Show(Cut cut) {
  switch (cut) {
    case Cut::kJoins: return "joins";
    case Cut::kStarts: return "starts";
    case Cut::kContinues: return "continues";
  }
  return "?";
}

TEST(SpellCutterTest, CutsRowsAsEverySurfaceDoes) {
  // In the case of the earliest spell, A starts at positions 1, 3 and 5, and both returns name 1,
  // not the latest start; with B's return that makes 3 splits. With a limit of 2, five rows of A
  // are cut as starts, joins, continues, joins, continues, and none of these pieces counts as a
  // split.
  const std::vector<CutCase> cases = {
      {"one spell", UINT64_MAX, {{"A", "APC", Cut::kStarts, {}}, {"A", "APC", Cut::kJoins, {}}}, 0},
      {"a row without SpellId is a spell of its own",
       UINT64_MAX,
       {{"", "APC", Cut::kStarts, {}}, {"", "APC", Cut::kStarts, {}}},
       0},
      {"a change of Group starts a spell but splits none",
       UINT64_MAX,
       {{"A", "APC", Cut::kStarts, {}}, {"A", "NAC", Cut::kStarts, {}}, {"A", "APC", Cut::kStarts, {}}},
       0},
      {"rows of one SpellId that another separates",
       UINT64_MAX,
       {{"A", "", Cut::kStarts, {}}, {"B", "", Cut::kStarts, {}}, {"A", "", Cut::kStarts, 1}, {"B", "", Cut::kStarts, 2}},
       2},
      {"a row without SpellId between keeps the SpellId before",
       UINT64_MAX,
       {{"A", "", Cut::kStarts, {}}, {"", "", Cut::kStarts, {}}, {"A", "", Cut::kStarts, {}}},
       0},
      {"the earliest spell is named",
       UINT64_MAX,
       {{"A", "", Cut::kStarts, {}},
        {"B", "", Cut::kStarts, {}},
        {"A", "", Cut::kStarts, 1},
        {"B", "", Cut::kStarts, 2},
        {"A", "", Cut::kStarts, 1}},
       3},
      {"a spell over the limit comes in pieces",
       2,
       {{"A", "", Cut::kStarts, {}},
        {"A", "", Cut::kJoins, {}},
        {"A", "", Cut::kContinues, {}},
        {"A", "", Cut::kJoins, {}},
        {"A", "", Cut::kContinues, {}},
        {"B", "", Cut::kStarts, {}}},
       0},
      {"a limit of one row", 1, {{"A", "", Cut::kStarts, {}}, {"A", "", Cut::kContinues, {}}}, 0},
  };
  for (const CutCase& c : cases) {
    SpellCutter cutter(c.maxSpellRows);
    cutter.StartInput();
    uint64_t position = 0;
    for (const Row& row : c.rows) {
      ++position;
      const Cut cut = cutter.Take(row.spellId, row.group, position);
      EXPECT_EQ(Show(cut), Show(row.cut)) << c.name << ", row " << position;
      // The split is compared only for rows that start a spell, since the tables give no
      // expectation for the others.
      if (cut == Cut::kStarts) {
        EXPECT_EQ(cutter.split(), row.split) << c.name << ", row " << position;
      }
      EXPECT_EQ(cutter.spellId(), row.spellId) << c.name << ", row " << position;
      EXPECT_EQ(cutter.group(), row.group) << c.name << ", row " << position;
    }
    EXPECT_EQ(cutter.splits(), c.splits) << c.name;
  }
}

TEST(SpellCutterTest, ANewInputForgetsTheSpellIdsButCountsOn) {
  SpellCutter cutter;
  cutter.Take("A", "", 1);
  cutter.Take("B", "", 2);
  EXPECT_EQ(cutter.Take("A", "", 3), Cut::kStarts);
  EXPECT_EQ(cutter.split(), std::optional<uint64_t>(1));
  cutter.StartInput();
  // The same SpellId at the start of the next input is a spell of its own.
  EXPECT_EQ(cutter.Take("A", "", 1), Cut::kStarts);
  EXPECT_FALSE(cutter.split().has_value());
  EXPECT_EQ(cutter.Take("B", "", 2), Cut::kStarts);
  EXPECT_FALSE(cutter.split().has_value());
  // Still 1: the split of A in the first input is kept, and the second input added none.
  EXPECT_EQ(cutter.splits(), 1u);
}

TEST(SpellCutterTest, ManySpellIdsAreAllRemembered) {
  SpellCutter cutter;
  constexpr uint64_t kSpells = 50000;
  for (uint64_t i = 0; i < kSpells; ++i) cutter.Take("S" + std::to_string(i), "", i + 1);
  EXPECT_EQ(cutter.splits(), 0u);
  // Every 997th SpellId comes back, each after a different one, so each return is a split. S997
  // was first taken at position 998, and that is what split must give however many came between.
  for (uint64_t i = 0; i < kSpells; i += 997) {
    cutter.Take("S" + std::to_string(i), "", kSpells + i + 1);
    ASSERT_EQ(cutter.split(), std::optional<uint64_t>(i + 1)) << "S" << i;
  }
}

TEST(SpellCutterTest, LongSpellReason) {
  EXPECT_EQ(SpellCutter::LongSpellReason(10000), "the spell has more than 10000 rows (--max-spell-rows)");
}

}  // namespace
}  // namespace krv::host
