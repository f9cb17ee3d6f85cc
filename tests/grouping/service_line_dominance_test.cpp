/*
 * Pins down how the dominant service line is chosen for an episode and for a whole spell, and how
 * service lines are then translated to NPoC and output codes. The cases build small rankings and
 * maps by hand and read the results back from the records, including what is added, or left out,
 * when a list, an item or a map is missing.
 */
#include "grouping/service_line_dominance.h"

#include <gtest/gtest.h>

namespace krv {
namespace {

CodeValueMap Ranking(std::initializer_list<std::pair<const char*, int32_t>> ranks) {
  CodeValueMap map;
  for (const auto& [code, rank] : ranks) map.emplace(code, rank);
  return map;
}

// The marker keeps a missing item apart from one that is present but empty.
std::string Item(const DataRecord& record, const char* name) {
  const std::string* value = record.FindItem(name);
  return value == nullptr ? "<absent>" : *value;
}

TEST(ServiceLineDominanceTest, EpisodeChoice) {
  // B and C share rank 9, so list order decides between them. M's -1 counts as no rank, while X's
  // 0 is a real one.
  const CodeValueMap ranking = Ranking({{"A", 5}, {"B", 9}, {"C", 9}, {"X", 0}, {"M", -1}});
  struct Case {
    const char* name;
    std::vector<std::string> serviceLines;
    std::optional<std::string> given;
    bool chosen;
    std::string expected;
  } cases[] = {
      {"first of the highest", {"A", "B", "C"}, std::nullopt, true, "B"},
      {"rank 0 can be chosen", {"X"}, std::nullopt, true, "X"},
      {"unranked and -1 never", {"Q", "M"}, std::nullopt, false, "<absent>"},
      {"the request's value stays", {"Q"}, std::string("given"), false, "given"},
      {"empty list", {}, std::nullopt, false, "<absent>"},
  };
  for (const Case& c : cases) {
    Episode episode;
    episode.GetOrAddItemList("ServiceLine") = c.serviceLines;
    if (c.given) episode.SetItem("DominantServiceLine", *c.given);
    EXPECT_EQ(ChooseEpisodeDominant(&ranking, episode), c.chosen) << c.name;
    EXPECT_EQ(Item(episode, "DominantServiceLine"), c.expected) << c.name;
  }
  Episode episode;
  EXPECT_FALSE(ChooseEpisodeDominant(nullptr, episode));
  EXPECT_TRUE(episode.itemLists.empty());
}

TEST(ServiceLineDominanceTest, SpellChoiceSpansEpisodes) {
  struct Case {
    const char* name;
    int32_t rankOfC;
    std::string expected;
  } cases[] = {{"higher rank later wins", 7, "C"}, {"tie: earliest episode wins", 3, "A"}};
  for (const Case& c : cases) {
    // A and B both have rank 3. With C at 7 the last episode wins; with C at 3 all tie and A, in
    // the first episode, stays.
    const CodeValueMap ranking = Ranking({{"A", 3}, {"B", 3}, {"C", c.rankOfC}});
    Spell spell;
    spell.episodes.resize(3);
    spell.episodes[0].GetOrAddItemList("ServiceLine") = {"A"};
    // The second episode has no list at all (it failed its checks).
    spell.episodes[2].GetOrAddItemList("ServiceLine") = {"B", "C"};
    EXPECT_TRUE(ChooseSpellDominant(&ranking, spell)) << c.name;
    EXPECT_EQ(Item(spell, "DominantServiceLine"), c.expected) << c.name;
    EXPECT_EQ(spell.episodes[1].FindItemList("ServiceLine"), nullptr) << "find only, nothing added";
  }
  Spell empty;
  const CodeValueMap ranking = Ranking({{"A", 3}});
  EXPECT_FALSE(ChooseSpellDominant(&ranking, empty));
}

TEST(ServiceLineDominanceTest, NpocAndOutputCodes) {
  CodeMap npoc{{"B", "N1"}};
  CodeMap output{{"B", "OC7"}, {"Z", "10"}, {"A", "2"}};
  Episode episode;
  episode.SetItem("DominantServiceLine", "B");
  // The NPoC lookup comes first because it needs the original code: after the mapping the item
  // holds "OC7", which npoc has no entry for.
  EXPECT_TRUE(SetDominantNpoc(&npoc, episode));
  EXPECT_TRUE(MapDominantServiceLine(&output, episode));
  EXPECT_EQ(Item(episode, "DominantNpoc"), "N1");
  EXPECT_EQ(Item(episode, "DominantServiceLine"), "OC7");

  Episode none;
  EXPECT_TRUE(SetDominantNpoc(&npoc, none));
  EXPECT_EQ(Item(none, "DominantServiceLine"), "") << "added empty";
  EXPECT_EQ(Item(none, "DominantNpoc"), "<absent>");

  Episode lines;
  // Z and A become "10" and "2", while Q and "\xC3x" have no mapping and stay. "10" sorts before
  // "2" as text, and 0xC3 comes last only when bytes compare as unsigned.
  lines.GetOrAddItemList("ServiceLine") = {"Z", "A", "Z", "\xC3x", "Q"};
  EXPECT_TRUE(MapServiceLines(&output, lines));
  EXPECT_EQ(*lines.FindItemList("ServiceLine"), (std::vector<std::string>{"10", "10", "2", "Q", "\xC3x"}))
      << "mapped, then sorted by unsigned bytes, duplicates kept";

  Episode noList;
  // A missing list is created even with nothing to map, whereas a null map returns false.
  EXPECT_TRUE(MapServiceLines(&output, noList));
  ASSERT_NE(noList.FindItemList("ServiceLine"), nullptr);
  EXPECT_FALSE(MapServiceLines(nullptr, noList));
  EXPECT_FALSE(SetDominantNpoc(nullptr, noList));
  EXPECT_FALSE(MapDominantServiceLine(nullptr, noList));
  EXPECT_EQ(noList.FindItem("DominantServiceLine"), nullptr);
}

}  // namespace
}  // namespace krv
