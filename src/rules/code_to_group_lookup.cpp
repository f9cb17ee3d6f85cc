/*
 * Tests rule conditions against one episode by looking its item texts up in code lists.
 * MatchTriggerGroups calls EvaluateRule for trigger rules and then entry rules; EvaluateRule hands
 * each condition to Evaluate, which picks the KindEvaluator overload for its kind, and that
 * fetches the texts through the view and runs a walker such as NestedLevels or Sum. Prepare has to
 * come first, because the nested and gate kinds ask IsQualifierCode, which with no lists loaded
 * accepts just the empty code. Evaluation leaves the lookup unchanged but may append errors and
 * gate items to the episode.
 */
#include "rules/code_to_group_lookup.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <set>

#include "record/field_types.h"
#include "record/message_table.h"
#include "tables/code_tables.h"
#include "tables/reference_data.h"

namespace krv {

namespace {

// Presence alone counts; the integer stored for the code plays no part, so a code stored with -1
// is in the list too.
bool InList(const RuleCondition& condition, const HashedText& code) {
  return FindValue(condition.list, code) != nullptr;
}

// Any text at a position in [firstPosition, lastPosition] is in the list;
// positions count from 1 and the walk stops past lastPosition.
bool AnyInRange(const HashedTexts& texts, const RuleCondition& condition) {
  for (size_t i = 0; i < texts.size(); ++i) {
    int64_t position = static_cast<int64_t>(i) + 1;
    // Positions only grow, so nothing later can qualify. With a range of 2 to 3, texts[1] and
    // texts[2] are tested and the walk ends at texts[3].
    if (position > condition.lastPosition) return false;
    if (position >= condition.firstPosition && InList(condition, texts[i])) return true;
  }
  return false;
}

// kDataItemInList on a list item, the commonest condition of all: kept small
// enough to be inlined where conditions are dispatched.
inline bool ListItemInList(EpisodeView& view, const RuleCondition& condition) {
  HashedTexts texts;
  // A missing list is a plain false with no error recorded, unlike a missing single text in
  // DataItemInList.
  return view.FindList(condition.dataItemSlot, condition.dataItem, &texts) && AnyInRange(texts, condition);
}

// The missing-item errors. Their texts are built only when one is reported,
// which is rare, so that the rules carry no copies of them.
void AddMissingFieldError(Episode& episode, const RuleCondition& condition) {
  episode.AddError(ErrorRecord::FreeText(condition.dataItem, "Episode does not contain field: " + condition.dataItem));
}

void AddMissingDgvpError(Episode& episode, const RuleCondition& condition) {
  episode.AddError(ErrorRecord::FreeText(condition.dataItem, "Episode does not contain field DGVP " + condition.dataItem));
}

// A set of small distinct values that lives on the stack while it is small.
template <typename T, size_t kInline = 16>
class DistinctSet {
 public:
  // Returns true only when the value is new. Up to kInline values are searched linearly in
  // inline_; once overflow_ is filled, it alone decides.
  bool Insert(const T& value) {
    if (overflow_.empty()) {
      if (std::find(inline_, inline_ + size_, value) != inline_ + size_) return false;
      if (size_ < kInline) {
        inline_[size_++] = value;
        return true;
      }
      // With the default of 16, the 17th distinct value arrives here: the 16 inline values are
      // copied over, then the new one is inserted below and size_ goes from 16 to 17.
      overflow_.insert(inline_, inline_ + size_);
    }
    if (!overflow_.insert(value).second) return false;
    ++size_;
    return true;
  }
  size_t size() const { return size_; }
  // Emptying overflow_ is what sends Insert back to the inline array; resetting size_ alone would
  // leave old values in force.
  void Clear() {
    size_ = 0;
    overflow_.clear();
  }

 private:
  // Only the first size_ elements are ever read, and only while overflow_ is empty; for a type
  // like int32_t the rest are uninitialized.
  T inline_[kInline];
  size_t size_ = 0;
  std::set<T> overflow_;
};

}  // namespace

// " +12abc" gives 12, while "" and "-" give false. On false, *value is left untouched.
bool ParseGatePosition(std::string_view text, int64_t* value) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  int64_t magnitude = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    // Stopping here keeps the next multiplication far from overflow however long the text is. The
    // limit is one above INT32_MAX so that -2147483648 can still be read; the positive 2147483648
    // is turned away by the range check after the sign is applied.
    if (magnitude > int64_t{INT32_MAX} + 1) return false;
  }
  int64_t result = negative ? -magnitude : magnitude;
  if (result > INT32_MAX || result < INT32_MIN) return false;
  *value = result;
  return true;
}

bool CodeToGroupLookup::Prepare(const ReferenceData& referenceData) {
  return Prepare(referenceData.FindList(kApproachList), referenceData.FindList(kSiteList));
}

// Clearing first makes a repeated call replace the earlier lists instead of adding to them.
bool CodeToGroupLookup::Prepare(const CodeValueMap* approach, const CodeValueMap* site) {
  qualifierLists_.clear();
  if (approach == nullptr) return false;
  qualifierLists_.push_back(approach);
  if (site == nullptr) return false;
  qualifierLists_.push_back(site);
  return true;
}

// Since the empty code qualifies, a blank position neither closes an open nest nor stops the walk
// behind a gate.
bool CodeToGroupLookup::IsQualifierCode(const HashedText& code) const {
  if (code.text.empty()) return true;
  for (const CodeValueMap* list : qualifierLists_) {
    if (list->contains(code)) return true;
  }
  return false;
}

// A rule without conditions holds. The order of conditions shows in the episode as well as in the
// cost: a condition after the first failure is not evaluated, so it reports no missing item.
bool CodeToGroupLookup::EvaluateRule(EpisodeView& view, const Rule* rule) const {
  if (rule == nullptr) return false;
  for (const RuleCondition& condition : rule->conditions) {
    if (!Evaluate(view, condition)) return false;
  }
  return true;
}

// A group whose trigger rule holds but whose entries all fail does not end the search; the next
// group is tried, and errors recorded on the way stay. The result points into `groups`, so it is
// valid only while that vector is unchanged.
CodeToGroupLookup::Match CodeToGroupLookup::MatchTriggerGroups(
    EpisodeView& view, const std::vector<TriggerGroup>& groups) const {
  for (const TriggerGroup& group : groups) {
    if (!EvaluateRule(view, group.triggerRule)) continue;
    for (const TriggerEntry& entry : group.entries) {
      if (EvaluateRule(view, entry.entryRule)) return Match{&group, &entry};
    }
  }
  return Match{};
}

bool CodeToGroupLookup::DataItemInList(EpisodeView& view, const RuleCondition& condition) const {
  if (condition.dataItemType == FieldType::kSingleText) {
    HashedText text;
    if (!view.FindText(condition.dataItemSlot, condition.dataItem, &text)) {
      AddMissingFieldError(view.episode(), condition);
      return false;
    }
    // A single text has no position, so the condition's position range is not consulted.
    return InList(condition, text);
  }
  return condition.dataItemType == FieldType::kTextList && ListItemInList(view, condition);
}

// kNestedDataItemInList: a head code of list value 1 followed by qualifier
// codes whose distinct list values (not above the threshold) number at least
// the threshold.
bool CodeToGroupLookup::NestedLevels(const HashedTexts& texts, const RuleCondition& condition) const {
  const int32_t threshold = condition.threshold;
  DistinctSet<int32_t> levels;
  bool inNest = false;
  for (size_t i = 0; i < texts.size(); ++i) {
    int64_t position = static_cast<int64_t>(i) + 1;
    if (position < condition.firstPosition) continue;
    // Reaching the threshold would already have returned true, so leaving the range means failure.
    if (position > condition.lastPosition) return false;
    const HashedText text = texts[i];
    const int32_t* value = FindValue(condition.list, text);
    bool counted = false;
    if (inNest) {
      // A non-qualifier closes the nest and drops its levels, but `counted` stays false, so this
      // same code can head a new nest below.
      if (!IsQualifierCode(text)) {
        levels.Clear();
        inNest = false;
      } else {
        // Order and repeats do not matter: with threshold 3, a head followed by qualifiers of
        // value 3, 3 and 2 yields {1, 3, 2} and holds.
        if (value != nullptr && *value <= threshold) levels.Insert(*value);
        counted = true;
      }
    }
    if (!counted && value != nullptr && *value == 1) {
      levels.Insert(1);
      inNest = true;
    }
    if (static_cast<int64_t>(levels.size()) >= threshold) return true;
  }
  return false;
}

// kNestedDgvpInList: the dominant procedure heads a nest (value 1) and the
// qualifiers right after it carry the values 2, 3, ... in order, up to the
// threshold.
bool CodeToGroupLookup::NestedDgvp(const HashedTexts& texts, std::string_view dgvp,
                                   const RuleCondition& condition) const {
  // `level` is the value wanted next, and 1 means no nest is open. With threshold 3, the dominant
  // code sets 2, a qualifier of value 2 makes it 3, one of value 3 makes it 4, and 4 > 3 holds.
  int64_t level = 1;
  bool seen = false;
  for (size_t i = 0; i < texts.size(); ++i) {
    int64_t position = static_cast<int64_t>(i) + 1;
    if (position < condition.firstPosition) continue;
    if (position > condition.lastPosition) return false;
    const HashedText text = texts[i];
    const bool isDgvp = text.text == dgvp;
    if (isDgvp) {
      // A second occurrence within the range fails the condition, unless the threshold was reached
      // before it.
      if (seen) return false;
      seen = true;
    }
    const int32_t* value = FindValue(condition.list, text);
    bool handled = false;
    if (level > 1) {
      if (!IsQualifierCode(text)) {
        // For a threshold of 1 or more the nest cannot reopen after this, because only the
        // dominant code opens one and `seen` is already set.
        level = 1;
      } else {
        // A qualifier with another value, or absent from the list, is passed over without closing
        // the nest.
        if (value != nullptr && *value == level) ++level;
        handled = true;
      }
    }
    if (!handled && isDgvp && value != nullptr && *value == 1) level = 2;
    if (level > condition.threshold) return true;
  }
  return false;
}

// kSumListValues and kSumDistinctValues. The sum is 64-bit so that large
// values never wrap.
bool CodeToGroupLookup::Sum(const HashedTexts& texts, const RuleCondition& condition, bool distinct) const {
  int64_t sum = 0;
  DistinctSet<std::string_view> seen;
  for (size_t i = 0; i < texts.size(); ++i) {
    int64_t position = static_cast<int64_t>(i) + 1;
    // Leaves the loop rather than returning false, because the sum gathered so far still has to be
    // compared.
    if (position > condition.lastPosition) break;
    if (position < condition.firstPosition) continue;
    // Repeats are judged by text, not by value: for A, A, B with value 2 each, the distinct sum is
    // 4 and the plain sum 6.
    if (distinct && !seen.Insert(texts.text(i))) continue;
    if (const int32_t* value = FindValue(condition.list, texts[i])) sum += *value;
  }
  // Compared only at the end, since a later negative value can lower the sum.
  return sum >= condition.threshold;
}

// The gate applies when the list exists, "GateTriggerField" names this condition's item and
// "GateTriggerPos" parses. The gate items are read in that order, so the position is not touched
// when the field differs. An empty position does not parse and is reported as invalid.
bool CodeToGroupLookup::ReadGate(EpisodeView& view, const RuleCondition& condition, HashedTexts* texts,
                                 int64_t* gate) const {
  if (condition.dataItemType != FieldType::kTextList) return false;
  if (!view.FindList(condition.dataItemSlot, condition.dataItem, texts)) return false;
  if (view.GetOrAddItem("GateTriggerField") != condition.dataItem) return false;
  const std::string& position = view.GetOrAddItem("GateTriggerPos");
  if (!ParseGatePosition(position, gate)) {
    view.episode().AddError(
        ErrorRecord::WithSection("GateTriggerPos", position, MessageId::kIsInvalid, ErrorSection::kEpisode));
    return false;
  }
  return true;
}

// The plain evaluation of each kind: one overload per row of
// kConditionKinds, reached through VisitConditionKind, so that a kind without
// its evaluation does not build.
class CodeToGroupLookup::KindEvaluator {
 public:
  // Holds references only, so it must not outlive the evaluation it is built for.
  KindEvaluator(const CodeToGroupLookup& lookup, EpisodeView& view, const RuleCondition& condition)
      : lookup_(lookup), view_(view), c_(condition) {}

  bool operator()(ConditionKindTag<ConditionKind::kDataItemInList>) const {
    if (c_.dataItemType == FieldType::kTextList) return ListItemInList(view_, c_);
    return lookup_.DataItemInList(view_, c_);
  }

  bool operator()(ConditionKindTag<ConditionKind::kNestedDataItemInList>) const {
    HashedTexts texts;
    return view_.FindList(c_.dataItemSlot, c_.dataItem, &texts) && lookup_.NestedLevels(texts, c_);
  }

  bool operator()(ConditionKindTag<ConditionKind::kDgvpInList>) const {
    HashedText dgvp;
    if (!view_.FindText(lookup_.dgvpSlot_, "DGVP", &dgvp)) {
      AddMissingDgvpError(view_.episode(), c_);
      return false;
    }
    return InList(c_, dgvp);
  }

  bool operator()(ConditionKindTag<ConditionKind::kNestedDgvpInList>) const {
    HashedText dgvp;
    HashedTexts procedures;
    const bool hasDgvp = view_.FindText(lookup_.dgvpSlot_, "DGVP", &dgvp);
    if (!hasDgvp || !view_.FindList(lookup_.procedureSlot_, "Procedure", &procedures)) {
      AddMissingDgvpError(view_.episode(), c_);
      return false;
    }
    return lookup_.NestedDgvp(procedures, dgvp.text, c_);
  }

  bool operator()(ConditionKindTag<ConditionKind::kTrue>) const { return true; }

  // kSumListValues and kSumDistinctValues.
  template <ConditionKind K>
    requires(KindInfo(K).threshold == ThresholdUse::kMinimumSum)
  bool operator()(ConditionKindTag<K>) const {
    HashedTexts texts;
    // A missing list fails even when the threshold is 0, which an empty list would meet.
    return view_.FindList(c_.dataItemSlot, c_.dataItem, &texts) && lookup_.Sum(texts, c_, KindInfo(K).distinct);
  }

  bool operator()(ConditionKindTag<ConditionKind::kRelDataItemInList>) const {
    HashedTexts texts;
    int64_t gate = 0;
    if (!lookup_.ReadGate(view_, c_, &texts, &gate)) return false;
    // The gate serves as a zero-based index and the walk starts one past it: gate 2 starts at
    // texts[3], and a gate below -1 is raised to start at texts[0]. A gate at or beyond the last
    // index leaves nothing to walk.
    for (int64_t i = std::max<int64_t>(gate + 1, 0); i < static_cast<int64_t>(texts.size()); ++i) {
      const HashedText text = texts[static_cast<size_t>(i)];
      // Tested before the list, so a listed code that is not a qualifier ends the walk with false.
      if (!lookup_.IsQualifierCode(text)) return false;
      if (InList(c_, text)) return true;
    }
    return false;
  }

  bool operator()(ConditionKindTag<ConditionKind::kAllDataItemInList>) const {
    if (c_.dataItemType != FieldType::kTextList) return lookup_.DataItemInList(view_, c_);
    HashedTexts texts;
    if (view_.FindList(c_.dataItemSlot, c_.dataItem, &texts) && AnyInRange(texts, c_)) return true;
    HashedTexts old;
    // The old item is asked for by name, with -1 in place of a slot number. The same position
    // range applies, and one match in either list is enough.
    return view_.FindList(-1, c_.oldItemName, &old) && AnyInRange(old, c_);
  }

  bool operator()(ConditionKindTag<ConditionKind::kNextDataItemInList>) const {
    HashedTexts texts;
    int64_t gate = 0;
    if (!lookup_.ReadGate(view_, c_, &texts, &gate)) return false;
    int64_t next = std::max<int64_t>(gate + 1, 0);
    // Only the one text right after the gate counts, and unlike kRelDataItemInList it need not be
    // a qualifier code.
    return next < static_cast<int64_t>(texts.size()) && InList(c_, texts[static_cast<size_t>(next)]);
  }

 private:
  const CodeToGroupLookup& lookup_;
  EpisodeView& view_;
  const RuleCondition& c_;
};

bool CodeToGroupLookup::Evaluate(EpisodeView& view, const RuleCondition& condition) const {
  return VisitConditionKind(condition.kind, KindEvaluator(*this, view, condition));
}

}  // namespace krv
