/*
 * Checks that the DGVP item is derived from an episode's procedures by a ranking list: the
 * procedure with the highest value wins. One test gives the ranking directly and runs a table of
 * cases, the other loads it from table files. In both, deriving works only after a successful
 * preparation.
 */
#include "rules/procedure_hierarchy.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "tables/reference_data.h"
#include "support/table_fixture.h"

namespace krv {
namespace {

TEST(ProcedureHierarchyTest, DeriveDgvp) {
  // U is listed without a value, which the list holds as -1.
  CodeValueMap ranking;
  // B and C tie at 5, so the earlier one must win. Z has 0 and still counts as ranked, while the
  // negative values of U and N can never win.
  for (const auto& [code, value] : {std::pair<const char*, int32_t>{"A", 3}, {"B", 5}, {"C", 5}, {"Z", 0},
                                    {"U", -1}, {"N", -4}}) {
    ranking.Set(code, value);
  }
  ProcedureHierarchy hierarchy;
  ASSERT_TRUE(hierarchy.Prepare(&ranking));

  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> procedures;
    std::optional<std::string> given;
    std::string expected;
  } cases[] = {
      {"highest, first of equals", std::vector<std::string>{"A", "B", "C"}, std::nullopt, "B"},
      {"value 0 beats unranked", std::vector<std::string>{"X", "Z"}, std::nullopt, "Z"},
      {"listed without value", std::vector<std::string>{"U"}, std::nullopt, ""},
      {"negative never chosen", std::vector<std::string>{"N"}, std::string("given"), "given"},
      {"given text replaced", std::vector<std::string>{"A"}, std::string("given"), "A"},
      {"no procedures", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    Episode episode;
    // Without a value the item is not created at all, so the last case starts from an empty
    // episode.
    if (c.procedures) episode.GetOrAddItemList("Procedure") = *c.procedures;
    if (c.given) episode.SetItem("DGVP", *c.given);
    ASSERT_TRUE(hierarchy.DeriveDgvp(episode)) << c.name;
    ASSERT_NE(episode.FindItem("DGVP"), nullptr) << c.name;
    EXPECT_EQ(*episode.FindItem("DGVP"), c.expected) << c.name;
    // The Procedure list must exist afterwards even if the episode came without one.
    EXPECT_NE(episode.FindItemList("Procedure"), nullptr) << c.name;
  }

  ProcedureHierarchy unprepared;
  Episode untouched;
  EXPECT_FALSE(unprepared.DeriveDgvp(untouched));
  EXPECT_TRUE(untouched.items.empty() && untouched.itemLists.empty());
  // A failed preparation leaves the hierarchy unable to derive.
  EXPECT_FALSE(unprepared.Prepare(nullptr));
  EXPECT_FALSE(unprepared.DeriveDgvp(untouched));
}

// The form that takes the reference data looks "ProcHier" up by name.
TEST(ProcedureHierarchyTest, PrepareFindsProcHier) {
  testing::TableDirectory dir;
  WriteTables(dir, testing::TablesWithLists("ProcHier,A,3\nProcHier,B,5\n"));
  ReferenceData data;
  ASSERT_TRUE(data.Load(dir.path()));
  ProcedureHierarchy hierarchy;
  ASSERT_TRUE(hierarchy.Prepare(data));
  Episode episode;
  episode.GetOrAddItemList("Procedure") = {"A", "B"};
  ASSERT_TRUE(hierarchy.DeriveDgvp(episode));
  EXPECT_EQ(*episode.FindItem("DGVP"), "B");

  // These tables load without a ranking; only the preparation fails.
  WriteTables(dir, testing::TablesWithLists("Other,A,3\n"));
  ReferenceData noRanking;
  ASSERT_TRUE(noRanking.Load(dir.path()));
  EXPECT_FALSE(hierarchy.Prepare(noRanking));
}

}  // namespace
}  // namespace krv
