// The indexed rule engine against the plain walk over randomly generated
// table sets and episodes: every result, every service line, every error and
// every item that the gate reads add must be the same, in the same order. The
// rows are of every kind of kConditionKinds, and each condition's explanation
// must agree with its evaluation.

#include "rules/indexed_rule_engine.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <climits>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tables/condition_kind.h"
#include "tables/reference_data.h"
#include "rules/code_to_group_lookup.h"
#include "rules/condition_explainer.h"
#include "rules/service_line_rule_set.h"
#include "support/table_fixture.h"

namespace krv {
namespace {

using namespace std::string_literals;

// Few codes, so that lists and episodes meet often; some hold a NUL byte, one
// is empty (a qualifier code by definition), two differ only in case.
const std::vector<std::string> kCodes = {"A", "B", "C", "D", "E", "Y1", "Y2", "Z1", "Z2", "S",
                                         "", "A\0"s, "\0B"s, "AB", "a"};
const std::vector<std::string> kListNames = {"L0", "L1", "L2", "L3", "L4", "L5", "L6", "L7"};
// Mixes list items, single-valued items, an empty name and Extra, which an episode may hold both
// as a single text and as a list.
const std::vector<std::string> kRuleItems = {"Diagnosis", "Procedure", "ServiceLine", "Age",  "SEX",
                                             "DGVP",      "Loopback1", "TRETSPEF",    "Extra", "ProcedureOld",
                                             "",          "GateTriggerField"};
// Holds both 32-bit limits, where arithmetic on positions could overflow, and a text that is no
// number. The empty cell stands twice, which doubles its chance of being drawn.
const std::vector<std::string> kPositions = {"-3", "0", "1", "2", "3", "5", "24", "2147483647", "-2147483648",
                                             "",   "",  "x"};
// 65535 and 65537 do not fit a 16-bit threshold; cut to 16 bits they would turn into -1 and 1.
const std::vector<std::string> kThresholds = {"-2", "-1", "0", "1", "2", "3", "5", "65537", "65535", "", "", "x"};
// The values 1 and 2 stand twice because nests start from level 1 and go on with 2, so a random
// list completes some of them more often.
const std::vector<std::string> kValues = {"-1", "0", "1", "1", "2", "2", "3", "4", "70000", "2147483647", "", "z"};
const std::vector<std::string> kGateFields = {"Procedure", "Diagnosis", "Extra", "Age", ""};
// Some read as numbers despite a space, a sign or trailing letters; others hold no digits or lie
// just or far outside the 32-bit range.
const std::vector<std::string> kGatePositions = {"0",  "1",   "-1",          "2",          " 3",
                                                 "+1", "7ab", "abc",         "",           "99999999999",
                                                 "-2147483648", "2147483647", "-2147483649"};

// Every kind of the table, so that a kind added there is generated (and
// compared) without a change here; then the commonest kind once more, and once
// in other letters.
std::vector<std::string> TypeTexts() {
  std::vector<std::string> texts;
  for (const ConditionKindInfo& info : kConditionKinds) texts.emplace_back(info.text);
  std::string lower(KindInfo(ConditionKind::kDataItemInList).text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  texts.push_back(lower);
  texts.emplace_back(KindInfo(ConditionKind::kDataItemInList).text);
  return texts;
}

class Generator {
 public:
  explicit Generator(uint64_t seed) : random_(seed) {}

  // Gives 0 to n-1. n must be at least 1, because n - 1 would wrap around for 0; the same holds
  // for the vectors passed to Pick.
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Below(items.size())];
  }

  std::string ListsCsv() {
    std::string csv;
    // The qualifier lists, and the named lists that the rules read.
    for (const char* qualifierList : {"Approach", "Site"}) {
      csv += std::string(qualifierList) + "," + Pick(kCodes) + ",\n";  // both lists exist
      for (const std::string& code : kCodes) {
        // May list a code again that the first row of the list already has, possibly with a
        // different value.
        if (Chance(0.25)) csv += std::string(qualifierList) + "," + code + "," + Pick(kValues) + "\n";
      }
    }
    for (const std::string& list : kListNames) {
      csv += list + "," + Pick(kCodes) + ",1\n";  // every list exists
      for (const std::string& code : kCodes) {
        if (Chance(0.3)) csv += list + "," + code + "," + Pick(kValues) + "\n";
      }
    }
    return csv;
  }

  // Rules R0.. with rows in file order, the rows of a rule not always
  // adjacent; empty cells carry the earlier row's positions and list.
  std::string RuleDefsCsv(size_t rules) {
    std::vector<std::string> rows;
    for (size_t r = 0; r < rules; ++r) {
      const size_t conditions = 1 + Below(4);
      for (size_t c = 0; c < conditions; ++c) rows.push_back(RuleRow("R" + std::to_string(r)));
    }
    // Swaps neighbours in one pass, so a row moved down can be moved again by the next step and
    // travel several places. This is what mixes the rows of different rules.
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
      if (Chance(0.15)) std::swap(rows[i], rows[i + 1]);
    }
    std::string csv = "RuleName,ConditionType,DataItem,FirstPos,LastPos,Threshold,ListName\n";
    for (const std::string& row : rows) csv += row;
    return csv;
  }

  // Writes up to six group keys with 1 to 10 rows each. A row keeps the trigger rule of the row
  // before it in about 60 percent of cases, which gives runs of rows under one trigger as well as
  // groups with several. With only six service lines for up to 60 rows, different rows often yield
  // the same line.
  std::string TriggerCsv(size_t rules) {
    std::string csv = "Mode,Variant,GroupKey,EntryRule,ServiceLine,Unused,TriggerRule,Label\n";
    const std::vector<std::string> keys = {"1", "10", "2", "X1", "X2", "3"};
    const size_t keyCount = 1 + Below(keys.size());
    for (size_t k = 0; k < keyCount; ++k) {
      const size_t rows = 1 + Below(10);
      std::string trigger = Rule(rules);
      for (size_t i = 0; i < rows; ++i) {
        if (Chance(0.4)) trigger = Rule(rules);
        csv += "APC,Default," + keys[k] + "," + Rule(rules) + ",SL" + std::to_string(Below(6)) + ",," + trigger +
               ",label\n";
      }
    }
    return csv;
  }

  Episode MakeEpisode() {
    Episode episode;
    for (const char* name : {"Age", "SEX", "TRETSPEF", "DGVP", "Loopback1", "Extra"}) {
      if (Chance(0.75)) episode.SetItem(name, Pick(kCodes));
    }
    for (const char* name : {"Diagnosis", "Procedure", "ProcedureOld", "DiagnosisOld", "ServiceLine", "Extra"}) {
      if (!Chance(0.75)) continue;
      // The list is created before its length is drawn, so a length of 0 leaves a list that is
      // present but empty, which differs from an absent one.
      std::vector<std::string>& texts = episode.GetOrAddItemList(name);
      // The rare length of 30 goes past position 24, the largest of the ordinary positions that
      // the rules use.
      const size_t count = Chance(0.05) ? 30 : Below(9);
      for (size_t i = 0; i < count; ++i) texts.push_back(Pick(kCodes));
    }
    // Field and position are drawn separately, so an episode can hold either without the other.
    if (Chance(0.6)) episode.SetItem("GateTriggerField", Pick(kGateFields));
    if (Chance(0.6)) episode.SetItem("GateTriggerPos", Pick(kGatePositions));
    return episode;
  }

 private:
  // Names one of the rules that RuleDefsCsv writes for the same count, so both calls must be given
  // the same number.
  std::string Rule(size_t rules) { return "R" + std::to_string(Below(rules)); }

  std::string RuleRow(const std::string& rule) {
    static const std::vector<std::string> kTypes = TypeTexts();
    std::string list;
    if (!Chance(0.3)) list = Chance(0.1) ? "Default" : Pick(kListNames);
    return rule + "," + Pick(kTypes) + "," + Pick(kRuleItems) + "," + Pick(kPositions) + "," + Pick(kPositions) +
           "," + Pick(kThresholds) + "," + list + "\n";
  }

  std::mt19937_64 random_;
};

// Writes the episode out as text in stored order, so that a different order of items, codes or
// errors makes the texts differ too. A NUL byte is written as a visible \0, which keeps it
// readable in a failure message.
std::string Describe(const Episode& episode) {
  std::ostringstream out;
  auto quoted = [&](const std::string& text) {
    out << '"';
    for (char c : text) {
      if (c == '\0') {
        out << "\\0";
      } else {
        out << c;
      }
    }
    out << '"';
  };
  for (const auto& entry : episode.items) {
    out << entry.name << "=";
    quoted(entry.value);
    out << " ";
  }
  for (const auto& entry : episode.itemLists) {
    out << entry.name << "=[";
    for (const std::string& text : entry.value) {
      quoted(text);
      out << ",";
    }
    out << "] ";
  }
  out << "errors:";
  for (const ErrorRecord& error : episode.errors) {
    out << " {" << error.field << "|" << error.value << "|" << error.message << "|" << error.index << "|"
        << static_cast<int32_t>(error.messageId) << "}";
  }
  return out.str();
}

void ExpectSameEpisode(const Episode& plain, const Episode& indexed, const std::string& where) {
  ASSERT_EQ(Describe(plain), Describe(indexed)) << where;
  // Ends the comparison on unequal counts, so the loop below cannot index past the end of the
  // shorter vector.
  ASSERT_EQ(plain.errors.size(), indexed.errors.size()) << where;
  for (size_t i = 0; i < plain.errors.size(); ++i) {
    // The section is compared here because Describe leaves it out.
    EXPECT_EQ(plain.errors[i].section, indexed.errors[i].section) << where;
  }
}

// How often the conditions of each kind held and failed on the generated
// episodes, so that the comparison is known to reach every kind both ways;
// the explanation of each condition is checked to agree with its evaluation
// on the way.
struct KindOutcomes {
  std::array<size_t, kConditionKinds.size()> held{}, failed{}, explained{};

  void Tally(const CodeToGroupLookup& lookup, const ReferenceData& data, const Episode& episode,
             const std::string& where) {
    Episode scratch = episode;
    EpisodeView view(scratch);
    for (const auto& [name, rule] : data.ruleDefinitions()) {
      for (const RuleCondition& condition : rule.conditions) {
        const auto kind = static_cast<size_t>(condition.kind);
        const bool holds = lookup.EvaluateCondition(view, condition);
        ++(holds ? held : failed)[kind];
        ++explained[kind];
        ASSERT_EQ(ExplainCondition(lookup, scratch, condition, "L").holds, holds)
            << "the explanation of rule " << name << ", line " << condition.line << ": " << where;
      }
    }
  }
};

// What a comparison over random table sets saw.
struct Comparison {
  size_t withErrors = 0, withGateItemsAdded = 0, withLines = 0;
  KindOutcomes outcomes;
};

// Both engines (and the indexed one over an empty index) on `tableSets`
// random table sets of `minRules` to `minRules + moreRules - 1` rules,
// `episodes` random episodes each.
void CompareOnRandomTableSets(uint64_t seed, size_t tableSets, size_t episodes, size_t minRules, size_t moreRules,
                              Comparison* seen) {
  Generator generator(seed);
  size_t& withErrors = seen->withErrors;
  size_t& withGateItemsAdded = seen->withGateItemsAdded;
  size_t& withLines = seen->withLines;
  KindOutcomes& outcomes = seen->outcomes;
  const size_t kTableSets = tableSets;
  const size_t kEpisodes = episodes;
  for (size_t set = 0; set < kTableSets; ++set) {
    const size_t rules = minRules + generator.Below(moreRules);
    std::map<std::string, std::string> tables = testing::TablesWithLists(generator.ListsCsv());
    tables["RuleDefs.csv.enc"] = generator.RuleDefsCsv(rules);
    tables["TriggerAndRulesToHrg.csv.enc"] = generator.TriggerCsv(rules);
    testing::TableDirectory dir;
    WriteTables(dir, tables);
    ReferenceData data;
    ASSERT_TRUE(data.Load(dir.path())) << "table set " << set << "\n" << tables["RuleDefs.csv.enc"];
    CodeToGroupLookup lookup;
    ASSERT_TRUE(lookup.Prepare(data)) << "table set " << set;
    ServiceLineRuleSet plain, indexed;
    ASSERT_TRUE(plain.SelectRules(lookup, data, "APC", "Default")) << "table set " << set;
    ASSERT_TRUE(indexed.SelectRules(lookup, data, "APC", "Default"));
    ASSERT_TRUE(indexed.BuildIndex(data.ruleListIndex())) << "table set " << set;
    ASSERT_FALSE(plain.indexed());
    // Over an index that holds none of the lists, every condition with a
    // list goes to the plain evaluator, and the groups to visit are all
    // those whose trigger can hold.
    const CodeListIndex noLists;
    ServiceLineRuleSet unindexed;
    ASSERT_TRUE(unindexed.SelectRules(lookup, data, "APC", "Default"));
    ASSERT_TRUE(unindexed.BuildIndex(noLists));

    for (size_t e = 0; e < kEpisodes; ++e) {
      const Episode original = generator.MakeEpisode();
      Episode byPlain = original, byIndex = original, byUnindexed = original;
      const bool plainResult = plain.AssignServiceLines(byPlain);
      const bool indexResult = indexed.AssignServiceLines(byIndex);
      const bool unindexedResult = unindexed.AssignServiceLines(byUnindexed);
      const std::string where = "table set " + std::to_string(set) + ", episode " + std::to_string(e) + ": " +
                                Describe(original) + "\nrules:\n" + tables["RuleDefs.csv.enc"] + "triggers:\n" +
                                tables["TriggerAndRulesToHrg.csv.enc"];
      ASSERT_EQ(plainResult, indexResult) << where;
      ExpectSameEpisode(byPlain, byIndex, where);
      ASSERT_EQ(plainResult, unindexedResult) << "without the index: " << where;
      ExpectSameEpisode(byPlain, byUnindexed, "without the index: " + where);
      withErrors += !byPlain.errors.empty();
      withGateItemsAdded += byPlain.items.size() != original.items.size();
      withLines += !byPlain.FindItemList("ServiceLine")->empty();
      outcomes.Tally(lookup, data, original, where);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(IndexedRuleEngineTest, MatchesThePlainWalkOnRandomTableSets) {
  constexpr size_t kTableSets = 150;
  constexpr size_t kEpisodes = 400;
  Comparison seen;
  CompareOnRandomTableSets(20261224, kTableSets, kEpisodes, 3, 25, &seen);
  if (::testing::Test::HasFatalFailure()) return;
  const size_t withErrors = seen.withErrors, withGateItemsAdded = seen.withGateItemsAdded, withLines = seen.withLines;
  const KindOutcomes& outcomes = seen.outcomes;
  // Every kind of the table is generated, and seen to hold and to fail
  // (kTrue only holds) often enough that the comparison means something.
  constexpr size_t kOutcomesPerKind = 50;
  for (const ConditionKindInfo& info : kConditionKinds) {
    const auto kind = static_cast<size_t>(info.kind);
    EXPECT_GE(outcomes.explained[kind], kOutcomesPerKind) << "too few explanations of kind " << info.text;
    EXPECT_GE(outcomes.held[kind], kOutcomesPerKind) << "too few generated conditions of kind " << info.text << " hold";
    if (info.input != ConditionInput::kNothing) {
      EXPECT_GE(outcomes.failed[kind], kOutcomesPerKind) << "too few generated conditions of kind " << info.text << " fail";
    }
  }
  // The generated cases reach the paths with effects, not only the quiet ones.
  EXPECT_GT(withErrors, kTableSets * kEpisodes / 20);
  EXPECT_GT(withGateItemsAdded, kTableSets * kEpisodes / 20);
  EXPECT_GT(withLines, kTableSets * kEpisodes / 4);
}

// With two to five rules, most rows of a set share their trigger and entry
// rules with others, so that the results kept for shared rules and the sums
// kept per episode are read far more often than computed.
TEST(IndexedRuleEngineTest, MatchesThePlainWalkWhenRowsShareRules) {
  constexpr size_t kTableSets = 150;
  constexpr size_t kEpisodes = 200;
  Comparison seen;
  CompareOnRandomTableSets(20270102, kTableSets, kEpisodes, 2, 4, &seen);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_GT(seen.withErrors, kTableSets * kEpisodes / 20);
  EXPECT_GT(seen.withLines, kTableSets * kEpisodes / 4);
}

// The index answers from the codes byte for byte: a NUL inside a code, an
// empty code and letter case all keep codes apart.
TEST(IndexedRuleEngineTest, CodesCompareWhole) {
  // The s suffix keeps the full length; as a plain C string the text would end at the NUL. L lists
  // the NUL code and the empty code, M only the lower-case a.
  const std::string lists = "Approach,Y1,\nSite,Z1,\nL,A\0B,1\nL,,1\nM,a,1\n"s;
  std::map<std::string, std::string> tables = testing::TablesWithLists(lists);
  tables["RuleDefs.csv.enc"] =
      "RNul,DataItemInList,Diagnosis,1,9,,L\n"
      "REmpty,DataItemInList,Age,1,1,,L\n"
      "RCase,DataItemInList,SEX,1,1,,M\n";
  // Each rule is both trigger and entry rule of a group of its own, so a service line in the
  // result points to exactly one rule.
  tables["TriggerAndRulesToHrg.csv.enc"] =
      "heading\nAPC,Default,1,RNul,SL_NUL,,RNul,x\nAPC,Default,2,REmpty,SL_EMPTY,,REmpty,x\n"
      "APC,Default,3,RCase,SL_CASE,,RCase,x\n";
  testing::TableDirectory dir;
  WriteTables(dir, tables);
  ReferenceData data;
  ASSERT_TRUE(data.Load(dir.path()));
  ASSERT_NE(data.FindList("L"), nullptr);
  ASSERT_TRUE(data.FindList("L")->contains("A\0B"s)) << "the table reader keeps NUL bytes";
  CodeToGroupLookup lookup;
  ASSERT_TRUE(lookup.Prepare(data));
  ServiceLineRuleSet rules;
  ASSERT_TRUE(rules.SelectRules(lookup, data, "APC", "Default"));
  ASSERT_TRUE(rules.BuildIndex(data.ruleListIndex()));

  struct Case {
    const char* name;
    std::vector<std::string> diagnoses;
    std::string age, sex;
    std::vector<std::string> expected;
  };
  // The texts X, 7 and 1 are in neither list and keep the rules not under test from matching. All
  // three items are set in every case, so an absent item cannot cause an error.
  const Case cases[] = {
      {"NUL code matches", {"X", "A\0B"s}, "7", "1", {"SL_NUL"}},
      {"prefix before the NUL does not", {"A", "A\0"s, "B"}, "7", "1", {}},
      {"empty code", {"X"}, "", "1", {"SL_EMPTY"}},
      {"letter case", {"X"}, "7", "a", {"SL_CASE"}},
      {"other case", {"X"}, "7", "A", {}},
  };
  for (const Case& c : cases) {
    Episode episode;
    episode.GetOrAddItemList("Diagnosis") = c.diagnoses;
    episode.SetItem("Age", c.age);
    episode.SetItem("SEX", c.sex);
    rules.AssignServiceLines(episode);
    EXPECT_EQ(*episode.FindItemList("ServiceLine"), c.expected) << c.name;
    EXPECT_TRUE(episode.errors.empty()) << c.name;
  }
}

}  // namespace
}  // namespace krv
