#ifndef KRV_RULES_INDEXED_RULE_ENGINE_H_
#define KRV_RULES_INDEXED_RULE_ENGINE_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/data_record.h"
#include "rules/code_to_group_lookup.h"
#include "tables/code_list_index.h"
#include "tables/rule.h"
#include "tables/trigger_table.h"

namespace krv {

// Assigns service lines as the plain walk of CodeToGroupLookup does, with the
// same result and the same effects on the episode, byte for byte, but at a
// cost that follows the episode rather than the tables.
//
// Prepare compiles every rule of a mode's trigger selection into steps, one
// per condition, over an inverted index from code to the lists that hold it
// (the reference data's, shared by the modes). For each episode, each of its
// codes is looked up once in that index, and the lists found are recorded as
// bits: per single item, and per range of positions of a list item that some
// condition reads ("ServiceLine" too, whose bits follow the lines appended
// while the pass runs). Most conditions are then one bit test, and a group
// whose trigger rule starts with such a test that fails is not visited at
// all: the groups to visit are found from the episode's bits, through a table
// from (item, list) to the groups whose trigger starts by testing it.
//
// Each group and entry keeps its rule's first two bit tests beside it, so
// that a row whose leading test fails is passed over without reading the
// rule's steps (a rule's leading conditions that always hold are passed
// over too). Within an episode, a sum of list values is computed once per
// range, list and kind, and a rule that several rows name keeps its result
// when the bits alone answered it (it does not read "ServiceLine", and the
// plain evaluator was not asked, so asking again would have no effect).
//
// The walk over the groups visited is the plain one: rules are tried in the
// same order and stop at the same first failing condition. Every condition
// that can add an error or read the gate items with get-or-add, and every
// nest whose answer needs the codes' list values, is handed to the plain
// evaluator exactly when the walk reaches it; a bit test answers only where
// the plain evaluator's answer is certain without it (a nest with no listed
// code in range, for example), and a sum adds up the values of the codes that
// the index places in its list. A group skipped is one whose trigger rule the
// plain walk finds false at its first condition, without any effect.
//
// The engine borrows the lookup, the trigger selection, the index and the
// rules and lists they point to: all must outlive it unchanged, as they do
// when the engine belongs to a mode of the prepared set that owns the
// reference data. It is compiled once. After Prepare, AppendServiceLines may
// run on many threads at once, each on its own episode; it keeps its
// per-episode state on the call's own stack and heap.
class IndexedRuleEngine {
 public:
  // Compiles `groups` for `lookup` over `index`. A condition whose list the
  // index does not hold is handed to the plain evaluator. False (and the
  // engine is left empty, so the caller keeps the plain walk) when the
  // selection has more items or ranges than the engine numbers. False, and
  // nothing changes, once the engine is prepared.
  bool Prepare(const CodeToGroupLookup& lookup, const TriggerGroupMap& groups, const CodeListIndex& index);
  bool prepared() const { return lookup_ != nullptr; }

  // For each group key in byte order, appends to "ServiceLine" the service
  // line of the first matching entry, as ServiceLineRuleSet's plain pass
  // does. Must be prepared.
  void AppendServiceLines(Episode& episode) const;

  // Bytes held by the compiled rules (the index is the reference data's).
  size_t MemoryBytes() const;

 private:
  // What a compiled condition does; kPlain hands it to the plain evaluator.
  enum class Op : uint8_t { kTrue, kFalse, kTextIn, kRangeIn, kRangeOrOldIn, kSum, kNested, kNestedDgvp, kPlain };
  struct Step {
    Op op = Op::kPlain;
    bool distinct = false;  // kSum: each code text counts once
    uint16_t text = 0;   // text slot: the single item read (kTextIn, kNestedDgvp: "DGVP")
    uint16_t range = 0;  // range read (kRangeIn, kRangeOrOldIn, kSum, kNested, kNestedDgvp)
    uint16_t oldRange = 0;  // kRangeOrOldIn: the same range of the "Old" list
    CodeListIndex::ListNumber list = 0;  // its bit; 0 is no list, never set
    CodeListIndex::ListNumber indexList = 0;  // kSum: its number in the index
    int16_t threshold = 0;
    uint16_t sum = 0;  // kSum: its (range, list, distinct), whose value an episode computes once
  };
  // A range of positions [first, last] of a list item (a list slot).
  struct Range {
    uint16_t slot;
    int64_t first, last;
  };
  // What one sum adds up: the codes of a range in one list of the index.
  struct SumKey {
    uint16_t range;
    CodeListIndex::ListNumber indexList;
    bool distinct;
    auto operator<=>(const SumKey&) const = default;
  };
  // The groups whose trigger rule starts by testing one list in one set of
  // list bits (a single item or a range), by list bit; empty for a set that
  // no trigger starts with.
  struct GroupsByList {
    // The lists that pick groups (words_ of them): the episode's bits are
    // masked with these.
    std::vector<uint64_t> mask;
    // By list bit, where its groups start in groupsByList; one more at the
    // end. Indexed by the bit itself, so that finding them costs no count.
    std::vector<uint32_t> startOfBit;
  };
  struct GroupSelection {
    std::vector<uint64_t> alwaysVisited;
    std::vector<std::vector<uint32_t>> visitedWhenTextAbsent;
    std::vector<std::vector<uint32_t>> visitedWhenRangeItemAbsent;
    std::vector<GroupsByList> groupsBySet;
    std::vector<uint32_t> groupsByList;
  };
  using KeyedGroups = std::vector<std::vector<std::pair<CodeListIndex::ListNumber, uint32_t>>>;
  struct CompiledRule {
    uint32_t firstStep, stepCount;
  };
  // How one of a rule's first steps can be answered from the bits alone,
  // without reading its steps: a rule whose leading tests include one that
  // fails is false without any effect, so most rows of a group, and most
  // triggers that their first list selected, are passed over by the tests
  // kept beside them.
  enum class Head : uint8_t { kNone, kFalse, kTextIn, kRangeIn };
  struct HeadTest {
    Head kind = Head::kNone;
    uint16_t set = 0;  // text slot (kTextIn) or range (kRangeIn)
    CodeListIndex::ListNumber list = 0;
  };
  static constexpr size_t kHeadTests = 2;
  // A group's or an entry's rule: where its steps are, its leading tests,
  // and its slot among the results that an episode keeps for rules that
  // several rows share. The default is a missing rule: false, no effect.
  struct RuleRef {
    uint32_t firstStep = 0;
    uint32_t stepCount = 0;
    uint32_t memo = UINT32_MAX;
    HeadTest heads[kHeadTests] = {{Head::kFalse, 0, 0}, {}};
  };
  // Groups are numbered in key order and, within a key, in table order.
  struct Group {
    RuleRef trigger;
    uint32_t firstEntry, entryCount;
    uint32_t keyEnd;  // the number of the first group of the next key
  };
  static constexpr uint32_t kNoRule = UINT32_MAX;

  class EpisodeSets;
  class Compiler;

  // Empties what a Prepare that could not finish had compiled.
  void Clear();

  bool RuleHolds(const RuleRef& rule, EpisodeSets& sets, EpisodeView& view) const;
  bool StepsHold(const Step* step, const Step* end, EpisodeSets& sets, EpisodeView& view) const;
  bool StepHolds(const Step& step, EpisodeSets& sets, EpisodeView& view) const;
  // Fills in the rule references of groups and entries once every rule is
  // compiled: head tests, and result slots for the rules that several rows
  // read and whose answer cannot change during the pass.
  void LinkRules();
  RuleRef MakeRef(uint32_t rule) const;
  // Files every group under what its trigger rule tests first.
  void IndexGroups();
  void IndexGroup(uint32_t group, KeyedGroups* keyed);

  const CodeToGroupLookup* lookup_ = nullptr;
  const CodeListIndex* index_ = nullptr;
  // The lists that this engine's rules read have bits of their own,
  // numbered from 1 in the order compiled: the index numbers the lists of
  // every mode's rules, and an episode's bits then cover only those the
  // pass can test, in a few words. Index number -> bit, 0 for a list the
  // rules do not read.
  std::vector<CodeListIndex::ListNumber> bitOfList_;
  size_t bitCount_ = 0;
  size_t words_ = 0;  // 64-bit words of one set of list bits
  std::vector<std::string_view> textSlots_;   // item names, borrowed from the rules
  std::vector<std::string_view> listSlots_;   // list item names, borrowed from the rules
  std::vector<Range> ranges_;
  std::vector<std::vector<uint16_t>> rangesOfSlot_;
  std::vector<int64_t> lastPositionOfSlot_;  // the greatest last position of its ranges
  uint16_t serviceLineSlot_ = UINT16_MAX;    // the list slot of "ServiceLine", if read
  // Which groups to visit, by what the trigger rule tests first (after
  // conditions that always hold): those always visited (nothing to test on
  // a set fixed for the pass), those visited when a single item or a list
  // item is absent (the plain evaluator reports it), and those found by the
  // episode's bits, per set (text slots, then ranges).
  GroupSelection selection_;
  size_t groupWords_ = 0;
  std::vector<Step> steps_;
  // Beside steps_: the condition of each step, for the plain evaluator and
  // the sums' values; apart so that the steps the walk reads stay small.
  std::vector<const RuleCondition*> conditions_;
  std::vector<CompiledRule> rules_;
  std::vector<SumKey> sums_;  // by Step::sum
  size_t sumWords_ = 0;       // 64-bit words of one bit per sum
  size_t memoCount_ = 0;      // rules whose results an episode keeps
  size_t memoWords_ = 0;      // 64-bit words of one bit per such rule
  std::vector<uint32_t> memoOfRule_;  // rule -> its result slot, while LinkRules runs
  std::vector<RuleRef> entries_;
  std::vector<const std::string*> serviceLines_;  // beside entries_, read on a match only
  std::vector<Group> groups_;
  // The rule numbers of the groups' triggers and of the entries, while
  // Prepare runs.
  std::vector<uint32_t> triggerRules_, entryRules_;
};

}  // namespace krv

#endif  // KRV_RULES_INDEXED_RULE_ENGINE_H_
