#include "rules/indexed_rule_engine.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include <boost/unordered/unordered_flat_map.hpp>

#include "record/field_types.h"
#include "tables/code_tables.h"

namespace krv {

namespace {

constexpr std::string_view kDgvp = "DGVP";
constexpr std::string_view kProcedure = "Procedure";
constexpr std::string_view kServiceLine = "ServiceLine";

}  // namespace

// The lists that an episode's codes belong to, found once per episode: one
// set of list bits per single item and per range of a list item, and for each
// range whether its item is present and whether any position falls in it;
// then the groups that the pass visits.
class IndexedRuleEngine::EpisodeSets {
 public:
  EpisodeSets(const IndexedRuleEngine& engine, const Episode& episode) : engine_(engine) {
    const size_t words = engine.words_;
    const size_t textCount = engine.textSlots_.size();
    const size_t rangeCount = engine.ranges_.size();
    const size_t total =
        (textCount + rangeCount) * words + engine.groupWords_ + engine.sumWords_ + 2 * engine.memoWords_;
    const size_t flags = textCount + rangeCount;
    if (total <= kInlineWords && flags <= kInlineFlags) {
      bits_ = inlineBits_;
      flags_ = inlineFlags_;
    } else {
      heapBits_ = std::make_unique_for_overwrite<uint64_t[]>(total);
      heapFlags_ = std::make_unique_for_overwrite<uint8_t[]>(flags);
      bits_ = heapBits_.get();
      flags_ = heapFlags_.get();
    }
    std::memset(bits_, 0, total * sizeof(uint64_t));
    std::memset(flags_, 0, flags);
    rangeBits_ = bits_ + textCount * words;
    visited_ = rangeBits_ + rangeCount * words;
    sumKnown_ = visited_ + engine.groupWords_;
    memoKnown_ = sumKnown_ + engine.sumWords_;
    memoValue_ = memoKnown_ + engine.memoWords_;
    if (engine.sums_.size() <= kInlineSums) {
      sumValues_ = inlineSums_;
    } else {
      heapSums_ = std::make_unique_for_overwrite<int64_t[]>(engine.sums_.size());
      sumValues_ = heapSums_.get();
    }
    rangeFlags_ = flags_ + textCount;
    const size_t slotCount = engine.listSlots_.size();
    if (slotCount <= kInlineSlots) {
      slots_ = inlineSlots_;
    } else {
      heapSlots_ = std::make_unique<SlotTexts[]>(slotCount);
      slots_ = heapSlots_.get();
    }
    ReadTexts(episode);
    ReadLists(episode);
    ChooseGroups();
  }
  EpisodeSets(const EpisodeSets&) = delete;
  EpisodeSets& operator=(const EpisodeSets&) = delete;

  bool TextPresent(uint16_t text) const { return flags_[text] != 0; }
  bool TextIn(uint16_t text, CodeListIndex::ListNumber list) const {
    return Test(bits_ + size_t{text} * engine_.words_, list);
  }
  // The range's item is in the episode.
  bool RangeItemPresent(uint16_t range) const { return (rangeFlags_[range] & kPresent) != 0; }
  // At least one position of the item falls in the range.
  bool RangeNonEmpty(uint16_t range) const { return (rangeFlags_[range] & kNonEmpty) != 0; }
  // A code at a position in the range is in the list.
  bool RangeIn(uint16_t range, CodeListIndex::ListNumber list) const {
    return Test(rangeBits_ + size_t{range} * engine_.words_, list);
  }
  // The groups to visit, one bit per group.
  const uint64_t* visited() const { return visited_; }

  // The sum of kinds 5 and 6 over the range of `step` against its
  // threshold. The sum itself is computed once per episode for each range,
  // list and kind, since many rules compare the same sum with thresholds of
  // their own. The range's item must be present and not "ServiceLine".
  bool SumHolds(const Step& step) {
    if (!Test(sumKnown_, step.sum)) {
      sumValues_[step.sum] = Sum(step);
      Set(sumKnown_, step.sum);
    }
    return sumValues_[step.sum] >= step.threshold;
  }

  // A shared rule's result, if this episode has it: -1 when not yet.
  int KeptResult(uint32_t memo) const { return Test(memoKnown_, memo) ? int{Test(memoValue_, memo)} : -1; }
  void KeepResult(uint32_t memo, bool holds) {
    Set(memoKnown_, memo);
    if (holds) Set(memoValue_, memo);
  }
  // How many conditions the plain evaluator has answered in this pass: a
  // rule whose walk did not add to it was answered from the bits alone,
  // which the pass never changes but for "ServiceLine".
  uint64_t plainCalls() const { return plainCalls_; }
  void CountPlainCall() { ++plainCalls_; }

  // Takes in the last of `lines`, the episode's "ServiceLine" list, just
  // appended to it.
  void LineAppended(const std::vector<std::string>& lines) {
    const size_t slot = engine_.serviceLineSlot_;
    ItemFound(slot, static_cast<int64_t>(lines.size()));
    const int64_t position = static_cast<int64_t>(lines.size());
    if (position <= engine_.lastPositionOfSlot_[slot]) MarkPosition(slot, position, lines.back());
  }

 private:
  static constexpr size_t kInlineWords = 2048;
  static constexpr size_t kInlineFlags = 512;
  static constexpr size_t kInlineSlots = 16;
  static constexpr size_t kInlineSpans = 256;
  static constexpr size_t kInlineSeen = 8;
  static constexpr size_t kInlineSums = 256;

  // A list item as the pass began: its texts (their array, which stays put
  // while the record's lists grow) and where its positions' lists are kept.
  // These two are trivial (no member initializers), so that the inline
  // arrays of them cost nothing per episode; every element is written
  // before it is read.
  struct SlotTexts {
    const std::string* texts;
    int64_t size;
    size_t firstSpan;
  };
  // The lists of the code at one position, as ListsOf gave them.
  struct ListsAt {
    const CodeListIndex::ListNumber* first;
    const CodeListIndex::ListNumber* last;
  };
  static constexpr uint8_t kPresent = 1;
  static constexpr uint8_t kNonEmpty = 2;

  static bool Test(const uint64_t* bits, size_t bit) { return ((bits[bit >> 6] >> (bit & 63)) & 1) != 0; }
  static void Set(uint64_t* bits, size_t bit) { bits[bit >> 6] |= uint64_t{1} << (bit & 63); }

  // The values of the codes that the index places in the list of `step`,
  // over its range, from the list itself.
  int64_t Sum(const Step& step) const {
    const Range& range = engine_.ranges_[step.range];
    const SlotTexts& slot = slots_[range.slot];
    const int64_t end = std::min(range.last, slot.size);
    int64_t sum = 0;
    std::string_view seen[kInlineSeen];
    size_t seenCount = 0;
    std::vector<std::string_view> moreSeen;
    for (int64_t position = range.first; position <= end; ++position) {
      const ListsAt lists = spans_[slot.firstSpan + static_cast<size_t>(position - 1)];
      if (!std::binary_search(lists.first, lists.last, step.indexList)) continue;
      const std::string& text = slot.texts[position - 1];
      if (step.distinct) {
        // A text not in the list adds nothing however often it occurs, so
        // only listed texts need remembering.
        if (std::find(seen, seen + seenCount, text) != seen + seenCount ||
            std::find(moreSeen.begin(), moreSeen.end(), text) != moreSeen.end()) {
          continue;
        }
        if (seenCount < kInlineSeen) {
          seen[seenCount++] = text;
        } else {
          moreSeen.push_back(text);
        }
      }
      const RuleCondition& condition = *engine_.conditions_[static_cast<size_t>(&step - engine_.steps_.data())];
      if (const int32_t* value = FindValue(condition.list, Hashed(text))) sum += *value;
    }
    return sum;
  }
  // Sets the bits of `lists` (index numbers) that the rules read; bit 0
  // stays clear.
  void Mark(uint64_t* bits, std::span<const CodeListIndex::ListNumber> lists) const {
    const CodeListIndex::ListNumber* bitOf = engine_.bitOfList_.data();
    for (CodeListIndex::ListNumber list : lists) {
      const CodeListIndex::ListNumber bit = bitOf[list];
      bits[bit >> 6] |= uint64_t{bit != 0} << (bit & 63);
    }
  }

  void ReadTexts(const Episode& episode) {
    for (size_t t = 0; t < engine_.textSlots_.size(); ++t) {
      const std::string* text = episode.FindItem(engine_.textSlots_[t]);
      if (text == nullptr) continue;
      flags_[t] = kPresent;
      Mark(bits_ + t * engine_.words_, engine_.index_->ListsOf(Hashed(*text)));
    }
  }

  void ReadLists(const Episode& episode) {
    size_t spans = 0;
    for (size_t s = 0; s < engine_.listSlots_.size(); ++s) {
      const std::vector<std::string>* texts = episode.FindItemList(engine_.listSlots_[s]);
      slots_[s] = SlotTexts{};
      if (texts == nullptr) continue;
      const int64_t size = static_cast<int64_t>(texts->size());
      slots_[s] = SlotTexts{texts->data(), size, spans};
      spans += static_cast<size_t>(std::min(size, std::max<int64_t>(engine_.lastPositionOfSlot_[s], 0)));
    }
    if (spans <= kInlineSpans) {
      spans_ = inlineSpans_;
    } else {
      heapSpans_ = std::make_unique<ListsAt[]>(spans);
      spans_ = heapSpans_.get();
    }
    for (size_t s = 0; s < engine_.listSlots_.size(); ++s) {
      const std::vector<std::string>* texts = episode.FindItemList(engine_.listSlots_[s]);
      if (texts == nullptr) continue;
      const int64_t size = static_cast<int64_t>(texts->size());
      ItemFound(s, size);
      const int64_t end = std::min(size, engine_.lastPositionOfSlot_[s]);
      for (int64_t position = 1; position <= end; ++position) {
        MarkPosition(s, position, (*texts)[static_cast<size_t>(position - 1)], true);
      }
    }
  }

  // The list item of `slot` is present with `size` texts.
  void ItemFound(size_t slot, int64_t size) {
    for (uint16_t r : engine_.rangesOfSlot_[slot]) {
      const Range& range = engine_.ranges_[r];
      rangeFlags_[r] = kPresent | (range.first <= std::min(range.last, size) ? kNonEmpty : 0);
    }
  }

  // Records the lists of the code at `position` in the ranges that hold it
  // (and, while the pass begins, for the position itself).
  void MarkPosition(size_t slot, int64_t position, const std::string& code, bool keep = false) {
    std::span<const CodeListIndex::ListNumber> lists;
    bool looked = false;
    for (uint16_t r : engine_.rangesOfSlot_[slot]) {
      const Range& range = engine_.ranges_[r];
      if (position < range.first || position > range.last) continue;
      if (!looked) {
        lists = engine_.index_->ListsOf(Hashed(code));
        looked = true;
        if (lists.empty()) break;
      }
      Mark(rangeBits_ + size_t{r} * engine_.words_, lists);
    }
    if (keep) spans_[slots_[slot].firstSpan + static_cast<size_t>(position - 1)] = {lists.data(), lists.data() + lists.size()};
  }

  void ChooseGroups() {
    const GroupSelection& selection = engine_.selection_;
    uint64_t* chosen = visited_;
    std::memcpy(chosen, selection.alwaysVisited.data(), engine_.groupWords_ * sizeof(uint64_t));
    const size_t textCount = engine_.textSlots_.size();
    for (size_t set = 0; set < selection.groupsBySet.size(); ++set) {
      if (set < textCount && !TextPresent(static_cast<uint16_t>(set))) {
        for (uint32_t group : selection.visitedWhenTextAbsent[set]) Visit(chosen, group);
        continue;
      }
      if (set >= textCount && !RangeItemPresent(static_cast<uint16_t>(set - textCount))) {
        for (uint32_t group : selection.visitedWhenRangeItemAbsent[set - textCount]) Visit(chosen, group);
        continue;
      }
      const GroupsByList& keyed = selection.groupsBySet[set];
      if (keyed.mask.empty()) continue;
      const uint64_t* bits = bits_ + set * engine_.words_;  // text sets, then the ranges' right after
      for (size_t w = 0; w < engine_.words_; ++w) {
        const uint64_t mask = keyed.mask[w];
        for (uint64_t word = bits[w] & mask; word != 0; word &= word - 1) {
          const size_t at = w * 64 + static_cast<size_t>(std::countr_zero(word));
          for (uint32_t i = keyed.startOfBit[at]; i < keyed.startOfBit[at + 1]; ++i) {
            Visit(chosen, selection.groupsByList[i]);
          }
        }
      }
    }
  }

  static void Visit(uint64_t* chosen, uint32_t group) { chosen[group >> 6] |= uint64_t{1} << (group & 63); }

  const IndexedRuleEngine& engine_;
  uint64_t* bits_ = nullptr;
  uint64_t* rangeBits_ = nullptr;
  uint64_t* visited_ = nullptr;
  uint64_t* sumKnown_ = nullptr;
  uint64_t* memoKnown_ = nullptr;
  uint64_t* memoValue_ = nullptr;
  int64_t* sumValues_ = nullptr;
  std::unique_ptr<int64_t[]> heapSums_;
  uint64_t plainCalls_ = 0;
  uint8_t* flags_ = nullptr;
  uint8_t* rangeFlags_ = nullptr;
  std::unique_ptr<uint64_t[]> heapBits_;
  std::unique_ptr<uint8_t[]> heapFlags_;
  SlotTexts* slots_ = nullptr;
  std::unique_ptr<SlotTexts[]> heapSlots_;
  ListsAt* spans_ = nullptr;
  std::unique_ptr<ListsAt[]> heapSpans_;
  uint64_t inlineBits_[kInlineWords];
  uint8_t inlineFlags_[kInlineFlags];
  SlotTexts inlineSlots_[kInlineSlots];
  ListsAt inlineSpans_[kInlineSpans];
  int64_t inlineSums_[kInlineSums];  // written before read: sumKnown_ says which
};

// Turns the rules of one trigger selection into steps, numbering the items,
// ranges and lists they read.
class IndexedRuleEngine::Compiler {
 public:
  Compiler(IndexedRuleEngine& engine, const CodeListIndex& index) : engine_(engine), index_(index) {}

  uint32_t RuleNumber(const Rule* rule) {
    if (rule == nullptr) return kNoRule;
    auto [it, added] = ruleNumbers_.try_emplace(rule, static_cast<uint32_t>(engine_.rules_.size()));
    if (added) {
      CompiledRule compiled{static_cast<uint32_t>(engine_.steps_.size()),
                            static_cast<uint32_t>(rule->conditions.size())};
      for (const RuleCondition& condition : rule->conditions) {
        engine_.steps_.push_back(Compile(condition));
        engine_.conditions_.push_back(&condition);
      }
      engine_.rules_.push_back(compiled);
    }
    return it->second;
  }

 private:
  Step Compile(const RuleCondition& c) {
    Step step = CompileKind(c);
    // A list that the index does not hold has no bits: the plain evaluator
    // answers for it.
    if (c.list != nullptr && step.op != Op::kTrue && step.op != Op::kFalse && step.list == 0) step.op = Op::kPlain;
    return step;
  }

  Step CompileKind(const RuleCondition& c) {
    Step step;
    step.threshold = c.threshold;
    VisitConditionKind(c.kind, [&](auto kind) { CompileKind(kind, c, &step); });
    return step;
  }

  // The step of each kind: one overload per row of kConditionKinds, so that
  // a kind without its step does not build.
  void CompileKind(ConditionKindTag<ConditionKind::kTrue>, const RuleCondition&, Step* step) { step->op = Op::kTrue; }

  void CompileKind(ConditionKindTag<ConditionKind::kDataItemInList>, const RuleCondition& c, Step* step) {
    CompileInList(c, step);
  }

  void CompileKind(ConditionKindTag<ConditionKind::kAllDataItemInList>, const RuleCondition& c, Step* step) {
    if (c.dataItemType != FieldType::kTextList) return CompileInList(c, step);
    step->op = Op::kRangeOrOldIn;
    step->range = RangeNumber(c.dataItem, c);
    step->oldRange = RangeNumber(c.oldItemName, c);
    step->list = ListNumber(c.list);
  }

  void CompileKind(ConditionKindTag<ConditionKind::kDgvpInList>, const RuleCondition& c, Step* step) {
    step->op = Op::kTextIn;
    step->text = TextSlot(kDgvp);
    step->list = ListNumber(c.list);
  }

  // kNestedDataItemInList, kSumListValues and kSumDistinctValues: the range
  // of the data item, and the list's number in the index for the sums.
  template <ConditionKind K>
    requires(KindInfo(K).threshold == ThresholdUse::kMinimumSum ||
             KindInfo(K).threshold == ThresholdUse::kDistinctLevels)
  void CompileKind(ConditionKindTag<K>, const RuleCondition& c, Step* step) {
    step->op = KindInfo(K).threshold == ThresholdUse::kDistinctLevels ? Op::kNested : Op::kSum;
    step->range = RangeNumber(c.dataItem, c);
    step->list = ListNumber(c.list);
    step->indexList = index_.NumberOf(c.list);
    step->distinct = KindInfo(K).distinct;
    if (step->op == Op::kSum) step->sum = SumNumber(SumKey{step->range, step->indexList, step->distinct});
  }

  uint16_t SumNumber(const SumKey& key) {
    auto [it, added] = sumNumbers_.try_emplace(key, engine_.sums_.size());
    if (added) engine_.sums_.push_back(key);
    return static_cast<uint16_t>(it->second);
  }

  void CompileKind(ConditionKindTag<ConditionKind::kNestedDgvpInList>, const RuleCondition& c, Step* step) {
    step->op = Op::kNestedDgvp;
    step->text = TextSlot(kDgvp);
    step->range = RangeNumber(kProcedure, c);
    step->list = ListNumber(c.list);
  }

  // kRelDataItemInList and kNextDataItemInList: the gate items are read
  // with get-or-add, so the plain evaluator answers; without a list item
  // type the gate is never read: false, no effect.
  template <ConditionKind K>
    requires(KindInfo(K).gated)
  void CompileKind(ConditionKindTag<K>, const RuleCondition& c, Step* step) {
    step->op = c.dataItemType == FieldType::kTextList ? Op::kPlain : Op::kFalse;
  }

  // Kind 0, and kind 8 on a name that is not a list item.
  void CompileInList(const RuleCondition& c, Step* step) {
    if (c.dataItemType == FieldType::kSingleText) {
      step->op = Op::kTextIn;
      step->text = TextSlot(c.dataItem);
      step->list = ListNumber(c.list);
    } else if (c.dataItemType == FieldType::kTextList) {
      step->op = Op::kRangeIn;
      step->range = RangeNumber(c.dataItem, c);
      step->list = ListNumber(c.list);
    } else {
      step->op = Op::kFalse;
    }
  }

  // The bit of `list`, given when first asked for; 0 when the index does
  // not hold it.
  CodeListIndex::ListNumber ListNumber(const CodeValueMap* list) {
    const CodeListIndex::ListNumber number = index_.NumberOf(list);
    if (number == 0) return 0;
    CodeListIndex::ListNumber& bit = engine_.bitOfList_[number];
    if (bit == 0) bit = static_cast<CodeListIndex::ListNumber>(++engine_.bitCount_);
    return bit;
  }

  uint16_t TextSlot(std::string_view name) { return Slot(name, &textSlots_, &engine_.textSlots_); }

  uint16_t RangeNumber(std::string_view item, const RuleCondition& c) {
    const uint16_t slot = Slot(item, &listSlots_, &engine_.listSlots_);
    if (slot >= engine_.rangesOfSlot_.size()) {
      engine_.rangesOfSlot_.resize(slot + 1);
      engine_.lastPositionOfSlot_.resize(slot + 1, 0);
    }
    // Positions count from 1; a first position below that reads from the first.
    const int64_t first = std::max<int64_t>(c.firstPosition, 1);
    const int64_t last = c.lastPosition;
    auto [it, added] = rangeNumbers_.try_emplace(std::make_tuple(slot, first, last), engine_.ranges_.size());
    if (added) {
      engine_.ranges_.push_back(Range{slot, first, last});
      engine_.rangesOfSlot_[slot].push_back(static_cast<uint16_t>(it->second));
      engine_.lastPositionOfSlot_[slot] = std::max(engine_.lastPositionOfSlot_[slot], last);
    }
    return static_cast<uint16_t>(it->second);
  }

  static uint16_t Slot(std::string_view name, std::map<std::string_view, uint16_t>* numbers,
                       std::vector<std::string_view>* slots) {
    auto [it, added] = numbers->try_emplace(name, static_cast<uint16_t>(slots->size()));
    if (added) slots->push_back(name);
    return it->second;
  }

  IndexedRuleEngine& engine_;
  const CodeListIndex& index_;
  boost::unordered_flat_map<const Rule*, uint32_t> ruleNumbers_;
  std::map<std::string_view, uint16_t> textSlots_, listSlots_;
  std::map<std::tuple<uint16_t, int64_t, int64_t>, size_t> rangeNumbers_;
  std::map<SumKey, size_t> sumNumbers_;
};

bool IndexedRuleEngine::Prepare(const CodeToGroupLookup& lookup, const TriggerGroupMap& groups,
                                const CodeListIndex& index) {
  if (prepared()) return false;  // compiled once: its selection never changes
  index_ = &index;
  bitOfList_.assign(index.numberCount(), 0);
  bitCount_ = 0;
  Compiler compiler(*this, index);
  for (const auto& [key, keyGroups] : groups) {
    const auto keyEnd = static_cast<uint32_t>(groups_.size() + keyGroups.size());
    for (const TriggerGroup& group : keyGroups) {
      Group compiled{};
      compiled.firstEntry = static_cast<uint32_t>(entries_.size());
      compiled.entryCount = static_cast<uint32_t>(group.entries.size());
      compiled.keyEnd = keyEnd;
      groups_.push_back(compiled);
      triggerRules_.push_back(compiler.RuleNumber(group.triggerRule));
      for (const TriggerEntry& entry : group.entries) {
        entries_.emplace_back();
        entryRules_.push_back(compiler.RuleNumber(entry.entryRule));
        serviceLines_.push_back(&entry.serviceLine);
      }
    }
  }
  // Slots, ranges and sums are numbered in 16 bits.
  const bool fits = textSlots_.size() <= UINT16_MAX && listSlots_.size() <= UINT16_MAX &&
                    ranges_.size() <= UINT16_MAX && sums_.size() <= UINT16_MAX;
  if (!fits) {
    Clear();
    return false;
  }
  words_ = (bitCount_ + 1 + 63) / 64;
  for (size_t slot = 0; slot < listSlots_.size(); ++slot) {
    if (listSlots_[slot] == kServiceLine) serviceLineSlot_ = static_cast<uint16_t>(slot);
  }
  sumWords_ = (sums_.size() + 63) / 64;
  LinkRules();
  IndexGroups();
  triggerRules_ = {};
  entryRules_ = {};
  // The compiled tables live as long as the prepared set: at their size,
  // not at the capacity that growing them left.
  steps_.shrink_to_fit();
  conditions_.shrink_to_fit();
  rules_.shrink_to_fit();
  entries_.shrink_to_fit();
  serviceLines_.shrink_to_fit();
  groups_.shrink_to_fit();
  lookup_ = &lookup;
  return true;
}

void IndexedRuleEngine::LinkRules() {
  // A rule is shared when more than one group or entry names it; its result
  // is kept for the episode unless it reads "ServiceLine", which the pass
  // changes.
  std::vector<uint32_t> uses(rules_.size(), 0);
  for (uint32_t rule : triggerRules_) {
    if (rule != kNoRule) ++uses[rule];
  }
  for (uint32_t rule : entryRules_) {
    if (rule != kNoRule) ++uses[rule];
  }
  auto readsLines = [&](const CompiledRule& rule) {
    for (uint32_t s = rule.firstStep; s < rule.firstStep + rule.stepCount; ++s) {
      const Step& step = steps_[s];
      switch (step.op) {
        case Op::kRangeOrOldIn:
          if (ranges_[step.oldRange].slot == serviceLineSlot_) return true;
          [[fallthrough]];
        case Op::kRangeIn:
        case Op::kSum:
        case Op::kNested:
        case Op::kNestedDgvp:
          if (ranges_[step.range].slot == serviceLineSlot_) return true;
          break;
        default:
          break;
      }
    }
    return false;
  };
  memoOfRule_.assign(rules_.size(), UINT32_MAX);
  memoCount_ = 0;
  for (uint32_t r = 0; r < rules_.size(); ++r) {
    if (uses[r] > 1 && !readsLines(rules_[r])) memoOfRule_[r] = static_cast<uint32_t>(memoCount_++);
  }
  memoWords_ = (memoCount_ + 63) / 64;
  for (size_t g = 0; g < groups_.size(); ++g) groups_[g].trigger = MakeRef(triggerRules_[g]);
  for (size_t e = 0; e < entries_.size(); ++e) entries_[e] = MakeRef(entryRules_[e]);
  memoOfRule_.clear();
  memoOfRule_.shrink_to_fit();
}

IndexedRuleEngine::RuleRef IndexedRuleEngine::MakeRef(uint32_t rule) const {
  RuleRef ref;
  if (rule == kNoRule) return ref;
  const CompiledRule& compiled = rules_[rule];
  ref.firstStep = compiled.firstStep;
  ref.stepCount = compiled.stepCount;
  // Leading steps that always hold have no effect: the walk starts after
  // them, and the tests that follow choose the row.
  while (ref.stepCount > 0 && steps_[ref.firstStep].op == Op::kTrue) {
    ++ref.firstStep;
    --ref.stepCount;
  }
  ref.memo = memoOfRule_[rule];
  ref.heads[0] = HeadTest{};
  // The leading steps that a bit answers, up to the first that may need
  // the plain evaluator.
  for (size_t h = 0; h < kHeadTests && h < ref.stepCount; ++h) {
    const Step& step = steps_[ref.firstStep + h];
    if (step.op == Op::kFalse) {
      ref.heads[h] = HeadTest{Head::kFalse, 0, 0};
    } else if (step.op == Op::kRangeIn) {
      ref.heads[h] = HeadTest{Head::kRangeIn, step.range, step.list};
    } else if (step.op == Op::kTextIn) {
      ref.heads[h] = HeadTest{Head::kTextIn, step.text, step.list};
    }
    if (ref.heads[h].kind != Head::kRangeIn && ref.heads[h].kind != Head::kTextIn) break;
  }
  return ref;
}

void IndexedRuleEngine::IndexGroups() {
  const size_t textCount = textSlots_.size();
  groupWords_ = (groups_.size() + 63) / 64;
  GroupSelection& selection = selection_;
  selection.alwaysVisited.assign(groupWords_, 0);
  selection.visitedWhenTextAbsent.assign(textCount, {});
  selection.visitedWhenRangeItemAbsent.assign(ranges_.size(), {});
  KeyedGroups keyed(textCount + ranges_.size());
  for (uint32_t g = 0; g < groups_.size(); ++g) IndexGroup(g, &keyed);
  selection.groupsBySet.assign(keyed.size(), {});
  for (size_t set = 0; set < keyed.size(); ++set) {
    std::sort(keyed[set].begin(), keyed[set].end());
    if (keyed[set].empty()) continue;
    GroupsByList& byList = selection.groupsBySet[set];
    byList.mask.assign(words_, 0);
    byList.startOfBit.assign(words_ * 64 + 1, 0);
    // Sorted by list: each bit's groups follow those of the bits below it.
    size_t next = 0;
    for (size_t bit = 0; bit < words_ * 64; ++bit) {
      byList.startOfBit[bit] = static_cast<uint32_t>(selection.groupsByList.size());
      for (; next < keyed[set].size() && keyed[set][next].first == bit; ++next) {
        selection.groupsByList.push_back(keyed[set][next].second);
        byList.mask[bit >> 6] |= uint64_t{1} << (bit & 63);
      }
    }
    byList.startOfBit[words_ * 64] = static_cast<uint32_t>(selection.groupsByList.size());
  }
}

void IndexedRuleEngine::IndexGroup(uint32_t g, KeyedGroups* keyed) {
  GroupSelection* selection = &selection_;
  const uint32_t trigger = triggerRules_[g];
  // A missing trigger rule is false: the group is never visited.
  if (trigger == kNoRule) return;
  auto always = [&] { selection->alwaysVisited[g >> 6] |= uint64_t{1} << (g & 63); };
  const RuleRef& ref = groups_[g].trigger;
  if (ref.stepCount == 0) return always();
  const Step& first = steps_[ref.firstStep];
  const size_t textCount = textSlots_.size();
  auto fixed = [&](uint16_t range) { return ranges_[range].slot != serviceLineSlot_; };
  switch (first.op) {
    case Op::kFalse:
      return;
    case Op::kTextIn:
      // Present, the item is tested by its bits; absent, the plain
      // evaluator reports it, so the group is visited.
      (*keyed)[first.text].emplace_back(first.list, g);
      selection->visitedWhenTextAbsent[first.text].push_back(g);
      return;
    case Op::kRangeIn:
      if (!fixed(first.range)) return always();
      (*keyed)[textCount + first.range].emplace_back(first.list, g);
      return;
    case Op::kRangeOrOldIn:
      if (!fixed(first.range) || !fixed(first.oldRange)) return always();
      (*keyed)[textCount + first.range].emplace_back(first.list, g);
      (*keyed)[textCount + first.oldRange].emplace_back(first.list, g);
      return;
    case Op::kSum:
    case Op::kNested:
      // With a threshold above 0, no listed code in range is false (so is
      // an absent item): visited only when a listed code is in range.
      if (first.threshold <= 0 || !fixed(first.range)) return always();
      (*keyed)[textCount + first.range].emplace_back(first.list, g);
      return;
    case Op::kNestedDgvp:
      // With a threshold above 0, a dominant procedure that is not listed is
      // false; an absent "DGVP" or "Procedure" goes to the plain evaluator.
      if (first.threshold <= 0) return always();
      (*keyed)[first.text].emplace_back(first.list, g);
      selection->visitedWhenTextAbsent[first.text].push_back(g);
      selection->visitedWhenRangeItemAbsent[first.range].push_back(g);
      return;
    default:
      return always();
  }
}

void IndexedRuleEngine::Clear() {
  lookup_ = nullptr;
  index_ = nullptr;
  bitOfList_.clear();
  bitCount_ = 0;
  words_ = 0;
  textSlots_.clear();
  listSlots_.clear();
  ranges_.clear();
  rangesOfSlot_.clear();
  lastPositionOfSlot_.clear();
  serviceLineSlot_ = UINT16_MAX;
  selection_ = {};
  groupWords_ = 0;
  steps_.clear();
  conditions_.clear();
  rules_.clear();
  sums_.clear();
  sumWords_ = 0;
  memoCount_ = 0;
  memoWords_ = 0;
  entries_.clear();
  serviceLines_.clear();
  groups_.clear();
  triggerRules_.clear();
  entryRules_.clear();
}

void IndexedRuleEngine::AppendServiceLines(Episode& episode) const {
  EpisodeSets sets(*this, episode);
  // The plain evaluator's view, for the conditions handed to it: one for the
  // whole pass, as the plain walk keeps.
  EpisodeView view(episode);
  // The groups to visit in ascending order, which is key order and, within
  // a key, table order; a key that matched skips the rest of its groups.
  const uint64_t* visited = sets.visited();
  uint32_t nextKeyStart = 0;
  for (size_t w = 0; w < groupWords_; ++w) {
    for (uint64_t word = visited[w]; word != 0; word &= word - 1) {
      const auto g = static_cast<uint32_t>(w * 64 + static_cast<size_t>(std::countr_zero(word)));
      if (g < nextKeyStart) continue;
      // The tables outgrow the caches: the next group to visit is fetched
      // while this one is tried.
      if (const uint64_t rest = word & (word - 1); rest != 0) {
        __builtin_prefetch(&groups_[w * 64 + static_cast<size_t>(std::countr_zero(rest))]);
      }
      const Group& group = groups_[g];
      if (!RuleHolds(group.trigger, sets, view)) continue;
      const std::string* match = nullptr;
      for (uint32_t e = group.firstEntry; e < group.firstEntry + group.entryCount; ++e) {
        if (RuleHolds(entries_[e], sets, view)) {
          match = serviceLines_[e];
          break;
        }
      }
      if (match == nullptr) continue;
      std::vector<std::string>& lines = episode.GetOrAddItemList(kServiceLine);
      // Room for the usual few lines at once, instead of growing by one.
      if (lines.capacity() == 0) lines.reserve(4);
      lines.push_back(*match);
      if (serviceLineSlot_ != UINT16_MAX) sets.LineAppended(lines);
      nextKeyStart = group.keyEnd;
    }
  }
}

inline bool IndexedRuleEngine::RuleHolds(const RuleRef& rule, EpisodeSets& sets, EpisodeView& view) const {
  // The leading tests, from the bits beside the reference; a step they
  // answer is not tried again.
  uint32_t skip = 0;
  for (const HeadTest& head : rule.heads) {
    if (head.kind == Head::kRangeIn) {
      if (!sets.RangeIn(head.set, head.list)) return false;
    } else if (head.kind == Head::kTextIn && sets.TextPresent(head.set)) {
      if (!sets.TextIn(head.set, head.list)) return false;
    } else if (head.kind == Head::kFalse) {
      return false;
    } else {
      // An absent item is the plain evaluator's (it reports it), as is
      // every other kind of step.
      break;
    }
    ++skip;
  }
  if (skip == rule.stepCount) return true;
  const Step* first = steps_.data() + rule.firstStep;
  const Step* end = first + rule.stepCount;
  if (rule.memo == UINT32_MAX) return StepsHold(first + skip, end, sets, view);
  const int kept = sets.KeptResult(rule.memo);
  if (kept >= 0) return kept != 0;
  // Kept only when the bits answered every step: the plain evaluator's
  // effects must happen each time the plain walk would cause them.
  const uint64_t plainCalls = sets.plainCalls();
  const bool holds = StepsHold(first + skip, end, sets, view);
  if (sets.plainCalls() == plainCalls) sets.KeepResult(rule.memo, holds);
  return holds;
}

inline bool IndexedRuleEngine::StepsHold(const Step* step, const Step* end, EpisodeSets& sets,
                                         EpisodeView& view) const {
  for (; step != end; ++step) {
    // The two commonest steps inline; the others by the switch.
    bool holds;
    if (step->op == Op::kRangeIn) {
      holds = sets.RangeIn(step->range, step->list);
    } else if (step->op == Op::kTextIn && sets.TextPresent(step->text)) {
      holds = sets.TextIn(step->text, step->list);
    } else {
      holds = StepHolds(*step, sets, view);
    }
    if (!holds) return false;
  }
  return true;
}

// The slow path of RuleHolds, kept out of line so that RuleHolds stays small
// enough to be inlined into the walk.
[[gnu::noinline]] bool IndexedRuleEngine::StepHolds(const Step& step, EpisodeSets& sets, EpisodeView& view) const {
  switch (step.op) {
    case Op::kTrue:
      return true;
    case Op::kFalse:
      return false;
    case Op::kTextIn:
      // An absent item is the plain evaluator's: it reports it.
      if (!sets.TextPresent(step.text)) break;
      return sets.TextIn(step.text, step.list);
    case Op::kRangeIn:
      return sets.RangeIn(step.range, step.list);
    case Op::kRangeOrOldIn:
      return sets.RangeIn(step.range, step.list) || sets.RangeIn(step.oldRange, step.list);
    case Op::kSum:
      if (!sets.RangeItemPresent(step.range)) return false;
      // No listed code in range: the sum is 0.
      if (!sets.RangeIn(step.range, step.list)) return 0 >= step.threshold;
      // "ServiceLine" grows during the pass: the plain evaluator sums it.
      if (ranges_[step.range].slot == serviceLineSlot_) break;
      return sets.SumHolds(step);
    case Op::kNested:
      if (!sets.RangeItemPresent(step.range)) return false;
      // No listed code in range: no nest opens, and the count of levels, 0,
      // is compared at the first position in range.
      if (!sets.RangeIn(step.range, step.list)) return step.threshold <= 0 && sets.RangeNonEmpty(step.range);
      break;
    case Op::kNestedDgvp:
      if (!sets.TextPresent(step.text) || !sets.RangeItemPresent(step.range)) break;
      // The dominant procedure not listed: the level stays 1, compared at
      // the first position in range.
      if (!sets.TextIn(step.text, step.list)) return step.threshold <= 0 && sets.RangeNonEmpty(step.range);
      break;
    case Op::kPlain:
      break;
  }
  sets.CountPlainCall();
  return lookup_->EvaluateCondition(view, *conditions_[static_cast<size_t>(&step - steps_.data())]);
}

size_t IndexedRuleEngine::MemoryBytes() const {
  return steps_.capacity() * sizeof(Step) + conditions_.capacity() * sizeof(const RuleCondition*) +
         rules_.capacity() * sizeof(CompiledRule) + entries_.capacity() * sizeof(RuleRef) +
         serviceLines_.capacity() * sizeof(const std::string*) + groups_.capacity() * sizeof(Group) +
         ranges_.capacity() * sizeof(Range) + sums_.capacity() * sizeof(SumKey) + bitOfList_.capacity() * sizeof(CodeListIndex::ListNumber);
}

}  // namespace krv
