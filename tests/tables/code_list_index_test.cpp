/*
 * Checks the index that maps a code to the numbers of the lists holding it. The first tests build
 * it directly from small in-memory lists and read it back through `Numbers`; the last goes through
 * a `ReferenceData` load and looks at the index made there. List numbers start at 1 in build
 * order, and 0 stands for a list that is not indexed.
 */
#include "tables/code_list_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/table_fixture.h"
#include "tables/reference_data.h"

namespace krv {
namespace {

using namespace std::string_literals;

CodeValueMap List(std::initializer_list<std::string> codes) {
  CodeValueMap list;
  for (const std::string& code : codes) list.Set(code, 1);
  return list;
}

// Copies the result into plain ints so that a test can compare it with a literal; a code in no
// list gives an empty vector.
std::vector<int> Numbers(const CodeListIndex& index, const std::string& code) {
  std::vector<int> numbers;
  for (CodeListIndex::ListNumber n : index.ListsOf(Hashed(code))) numbers.push_back(n);
  return numbers;
}

TEST(CodeListIndexTest, ListsOfACodeInOrder) {
  const CodeValueMap a = List({"A1", "B", "", "X\0Y"s});
  const CodeValueMap b = List({"B", "A1"});
  const CodeValueMap c = List({"X", "b"});
  CodeListIndex index;
  // A null list and a repeat are left out of the numbering.
  const std::vector<const CodeValueMap*> lists = {&a, nullptr, &b, &a, &c};
  ASSERT_TRUE(index.Build(lists));
  EXPECT_EQ(index.NumberOf(&a), 1);
  EXPECT_EQ(index.NumberOf(&b), 2);
  EXPECT_EQ(index.NumberOf(&c), 3);
  EXPECT_EQ(index.NumberOf(nullptr), 0);
  // One more than the three numbered lists, since the unused number 0 is counted too.
  EXPECT_EQ(index.numberCount(), 4u);

  struct Case {
    std::string code;
    std::vector<int> expected;
  };
  // Codes match by their full length and exact bytes: "X\0" finds neither "X" nor "X\0Y", and case
  // and a trailing space count.
  const Case cases[] = {
      {"A1", {1, 2}}, {"B", {1, 2}},  {"b", {3}},     {"", {1}},     {"X\0Y"s, {1}},
      {"X", {3}},     {"X\0"s, {}},   {"A", {}},      {"A1 ", {}},   {"Z", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Numbers(index, c.code), c.expected) << "code of " << c.code.size() << " bytes: " << c.code;
  }
  // Distinct codes, not entries: "A1" and "B" are each in two lists but count once, beside "",
  // "X\0Y", "X" and "b".
  EXPECT_EQ(index.codeCount(), 6u);
}

TEST(CodeListIndexTest, BuildReplacesAndClearEmpties) {
  const CodeValueMap a = List({"A"});
  const CodeValueMap b = List({"B"});
  CodeListIndex index;
  const std::vector<const CodeValueMap*> first = {&a};
  const std::vector<const CodeValueMap*> second = {&b};
  ASSERT_TRUE(index.Build(first));
  ASSERT_TRUE(index.Build(second));
  EXPECT_EQ(Numbers(index, "A"), std::vector<int>{});
  EXPECT_EQ(Numbers(index, "B"), std::vector<int>{1});
  EXPECT_EQ(index.NumberOf(&a), 0);
  index.Clear();
  EXPECT_EQ(Numbers(index, "B"), std::vector<int>{});
  EXPECT_EQ(index.numberCount(), 1u);
}

TEST(CodeListIndexTest, TooManyListsLeaveItEmpty) {
  std::vector<CodeValueMap> lists(CodeListIndex::kMaxLists + 1);
  std::vector<const CodeValueMap*> pointers;
  for (CodeValueMap& list : lists) {
    list.Set("A", 1);
    pointers.push_back(&list);
  }
  CodeListIndex index;
  EXPECT_FALSE(index.Build(pointers));
  EXPECT_EQ(Numbers(index, "A"), std::vector<int>{});
  // One list fewer is exactly the limit, and the earlier failure does not keep the same index from
  // being built.
  pointers.pop_back();
  ASSERT_TRUE(index.Build(pointers));
  EXPECT_EQ(Numbers(index, "A").size(), CodeListIndex::kMaxLists);
}

// The reference data indexes the lists that rule conditions read, and no
// other; the lists, into which its keys point, are not loaded again.
TEST(CodeListIndexTest, TheReferenceDataIndexesTheRulesLists) {
  std::map<std::string, std::string> tables =
      testing::TablesWithLists("Approach,Y1,\nSite,Z1,\nRead,A,1\nRead,B,2\nUnread,A,1\n");
  // The rule names "Read" only; "A" is also in "Unread", so a single number for "A" below shows
  // that "Unread" was left out.
  tables["RuleDefs.csv.enc"] = "R1,DataItemInList,Diagnosis,1,9,,Read\n";
  testing::TableDirectory dir;
  WriteTables(dir, tables);
  ReferenceData data;
  ASSERT_TRUE(data.Load(dir.path()));
  const CodeListIndex& index = data.ruleListIndex();
  EXPECT_NE(index.NumberOf(data.FindList("Read")), 0);
  EXPECT_EQ(index.NumberOf(data.FindList("Unread")), 0);
  EXPECT_EQ(Numbers(index, "A").size(), 1u);
  // The lists are loaded once, so the index over them stays whole.
  EXPECT_FALSE(data.LoadLists(dir.path() + "Lists.csv.enc"));
  EXPECT_NE(index.NumberOf(data.FindList("Read")), 0);
  EXPECT_EQ(Numbers(index, "A").size(), 1u);
}

}  // namespace
}  // namespace krv
