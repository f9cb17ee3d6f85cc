// The containers behind the reference tables and the case records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/data_record.h"
#include "tables/code_set.h"
#include "tables/code_value_map.h"
#include "util/text_store.h"

namespace krv {
namespace {

// Adds 20,000 texts of 1 to 101 bytes, then one of 1 MiB, and keeps an own copy beside each
// returned view. A store that moved its bytes while growing, or when it was itself moved, would
// leave views that no longer match the copies.
TEST(TextStoreTest, ViewsStayValidAcrossGrowthAndMove) {
  TextStore store;
  std::vector<std::pair<std::string_view, std::string>> added;
  for (int i = 0; i < 20000; ++i) {
    std::string text = std::to_string(i) + std::string(i % 97, 'x');
    added.emplace_back(store.Add(text), text);
  }
  std::string large(1 << 20, 'L');
  std::string_view largeView = store.Add(large);
  TextStore moved = std::move(store);
  for (const auto& [view, text] : added) ASSERT_EQ(view, text);
  EXPECT_EQ(largeView, large);
  EXPECT_EQ(moved.Add(""), "");
}

TEST(CodeValueMapTest, SetReplacesAndCopiesAreIndependent) {
  CodeValueMap map;
  EXPECT_TRUE(map.Set("A", 1));
  EXPECT_FALSE(map.Set("A", 2)) << "a second Set replaces";
  EXPECT_EQ(map.at("A"), 2);
  // The explicit length of 4 carries the NUL into the key; built from the bare literal, the view
  // would stop after "N".
  EXPECT_TRUE(map.Set(std::string_view("N\0ul", 4), 3));
  EXPECT_FALSE(map.contains("N")) << "keys keep every byte";
  EXPECT_TRUE(map.contains(std::string_view("N\0ul", 4)));
  EXPECT_TRUE(map.Set("", 4));

  CodeValueMap copy = map;
  // Clearing and refilling the source after the copy shows that the two share no entries: the copy
  // still has its three codes and never sees "B".
  map.clear();
  map.Set("B", 5);
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy.at("A"), 2);
  EXPECT_EQ(copy.at(""), 4);
  EXPECT_FALSE(copy.contains("B"));
  CodeValueMap assigned;
  assigned = copy;
  copy.clear();
  EXPECT_EQ(assigned.at("A"), 2);
  EXPECT_TRUE(assigned == CodeValueMap(assigned));
}

// Keep hands back an entry without putting it in the map, and SetRun then applies the collected
// entries in order. The run holds a code already present ("A", 1 becomes 3) and one repeated
// within the run ("B", 2 then 4), so the later entry has to win in both cases.
TEST(CodeValueMapTest, RunsSetAsSetDoesOneByOne) {
  CodeValueMap byRun, byOne;
  byRun.Set("A", 1);
  byOne.Set("A", 1);
  struct Row {
    std::string_view code;
    int32_t value;
  } rows[] = {{"B", 2}, {"A", 3}, {"B", 4}, {"", 5}, {std::string_view("N\0", 2), 6}, {"N", 7}};
  std::vector<CodeValueMap::Entry> run;
  for (const Row& row : rows) {
    run.push_back(byRun.Keep(row.code, row.value));
    byOne.Set(row.code, row.value);
  }
  EXPECT_FALSE(byRun.contains("B")) << "a kept code is not in the map before its run is set";
  byRun.SetRun(run);
  EXPECT_TRUE(byRun == byOne);
  // The five codes are "A", "B", the empty one, "N" with a NUL, and plain "N".
  EXPECT_EQ(byRun.size(), 5u);
  EXPECT_EQ(byRun.at("A"), 3);
  EXPECT_EQ(byRun.at("B"), 4);
  byRun.SetRun({});
  EXPECT_EQ(byRun.size(), 5u);
}

TEST(CodeSetTest, CopiesAreIndependent) {
  CodeSet set;
  set.insert("X");
  set.insert("X");
  set.insert("Y");
  EXPECT_EQ(set.size(), 2u);
  CodeSet copy = set;
  set.clear();
  EXPECT_TRUE(copy.contains("X"));
  EXPECT_TRUE(copy.contains("Y"));
  EXPECT_FALSE(copy.contains("x"));
}

TEST(CodeSetTest, RunsInsertAsInsertDoesOneByOne) {
  CodeSet byRun, byOne;
  byRun.insert("X");
  byOne.insert("X");
  std::vector<std::string_view> run;
  // "X" is already in the set and "Y" comes twice in the run, so the five codes leave four
  // members: "X", "Y", "Z" and the empty code.
  for (std::string_view code : {"Y", "X", "Y", "", "Z"}) {
    run.push_back(byRun.Keep(code));
    byOne.insert(code);
  }
  EXPECT_FALSE(byRun.contains("Y")) << "a kept code is not in the set before its run is inserted";
  byRun.InsertRun(run);
  EXPECT_TRUE(byRun == byOne);
  EXPECT_EQ(byRun.size(), 4u);
}

TEST(ItemMapTest, NamesCompareWholeAndBytewise) {
  DataRecord record;
  // Prefixes of each other, lengths of 7, 8 and 9 bytes, and pairs of equal length that differ in
  // one byte, so that a comparison which skips the length or the last bytes finds the wrong item.
  const char* names[] = {"", "a", "ab", "abc", "axc", "abcd", "abce", "abcdefg", "abcdefgh", "abcdefghi",
                         "abcdefghj", "DominantServiceLine", "DominantServiceLinf", "Diagnosis", "DiagnosisOld"};
  for (const char* name : names) record.SetItem(name, std::string("v:") + name);
  record.SetItem(std::string_view("ab\0", 3), "nul");
  ASSERT_EQ(record.items.size(), std::size(names) + 1);
  for (const char* name : names) {
    ASSERT_NE(record.FindItem(name), nullptr) << name;
    EXPECT_EQ(*record.FindItem(name), std::string("v:") + name) << name;
  }
  EXPECT_EQ(*record.FindItem(std::string_view("ab\0", 3)), "nul");
  EXPECT_EQ(record.FindItem("abcdefghk"), nullptr);
  EXPECT_EQ(record.FindItem("Ab"), nullptr);
  EXPECT_EQ(record.FindItemList("a"), nullptr) << "the two kinds are separate";
  // The result refers to the stored item, so the assignment changes the record itself.
  record.GetOrAddItem("a") = "again";
  EXPECT_EQ(record.items.size(), std::size(names) + 1) << "get-or-add of a present name adds nothing";
  EXPECT_EQ(*record.FindItem("a"), "again");
}

}  // namespace
}  // namespace krv
