// The way back from a named list to its name, as explanations look it up:
// every list of the reference data by its address, names with every byte,
// nothing for a list that is not one of them.

#include "plugin/list_name_index.h"

#include <gtest/gtest.h>

#include <string>

namespace krv {
namespace {

TEST(ListNameIndexTest, NamesEveryListAndNothingElse) {
  ReferenceData::NamedLists lists;
  const std::string withNul("Nul\0Name", 8);
  for (const std::string& name : {std::string("KR_dom"), std::string("ProcHier"), std::string(""), withNul}) {
    lists[name];
  }
  for (int i = 0; i < 500; ++i) lists["DX_" + std::to_string(i)];
  const ListNameIndex index(lists);
  for (const auto& [name, list] : lists) EXPECT_EQ(index.NameOf(&list), name) << name;

  const CodeValueMap other;
  EXPECT_EQ(index.NameOf(&other), "");
  EXPECT_EQ(index.NameOf(nullptr), "");
  EXPECT_EQ(ListNameIndex().NameOf(&lists.begin()->second), "");
}

}  // namespace
}  // namespace krv
