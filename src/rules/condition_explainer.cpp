/*
 * Turns one rule condition and one episode into a ConditionEvidence: the result, the codes
 * examined, the codes that counted, and a sentence giving the reason. ExplainCondition builds a
 * short-lived Explainer, and its Run names the item read and then dispatches on the condition kind
 * to an Explain overload. The overloads fetch the texts, settle absent items themselves, and leave
 * the walking to shared helpers such as AnyInRange, NestedLevels, NestedDgvp, Sum and Gate. All of
 * them write into the one member e_, which starts as "does not hold", so a failing path only has
 * to fill in the reason. Run moves e_ out at the end, so an Explainer serves a single call.
 */
#include "rules/condition_explainer.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "record/field_types.h"

namespace krv {

namespace {

// The explanation mirrors the evaluator step by step; each function below
// follows the walk of the kind it explains, recording instead of deciding
// anything new.
class Explainer {
 public:
  // Keeps references and a view, not copies: the lookup, episode, condition and list name must all
  // outlive the call to Run.
  Explainer(const CodeToGroupLookup& lookup, const Episode& episode, const RuleCondition& condition,
            std::string_view listName)
      : lookup_(lookup), episode_(episode), c_(condition), listName_(listName) {}

  ConditionEvidence Run();

 private:
  // Builds the evidence for the text at 0-based index i. Rule positions count from 1, so index 0
  // is reported as position 1. An empty listValue means that the list lacks the code, which is
  // different from a listed value of 0.
  EvidenceCode Code(const std::vector<std::string>& texts, size_t i) const {
    EvidenceCode code;
    code.position = static_cast<int64_t>(i) + 1;
    code.code = texts[i];
    if (const int32_t* value = FindValue(c_.list, texts[i])) code.listValue = *value;
    code.qualifier = lookup_.IsQualifierCode(texts[i]);
    return code;
  }
  // Decides by the list pointer, not by the name, so a condition without a list reads "no list"
  // whatever name was passed in.
  std::string ListName() const {
    return c_.list != nullptr ? "list \"" + std::string(listName_) + "\"" : std::string("no list");
  }
  std::string Range() const {
    return "positions " + std::to_string(c_.firstPosition) + " to " + std::to_string(c_.lastPosition);
  }
  static std::string At(const EvidenceCode& code) {
    return "\"" + code.code + "\" at position " + std::to_string(code.position);
  }

  // The helpers below report through e_ instead of returning evidence. AnyInRange and Gate also
  // return a bool, because their callers have to choose what comes next.
  void SingleText();
  bool AnyInRange(const std::vector<std::string>& texts);
  void ListInRange();
  void NestedLevels(const std::vector<std::string>& texts);
  void NestedDgvp(const std::vector<std::string>& texts, const std::string& dgvp);
  void Sum(const std::vector<std::string>& texts, bool distinct);
  bool Gate(const std::vector<std::string>** texts, int64_t* gate);
  // The explanation of each kind: one overload per row of kConditionKinds,
  // so that a kind without its explanation does not build.
  void Explain(ConditionKindTag<ConditionKind::kDataItemInList>);
  void Explain(ConditionKindTag<ConditionKind::kNestedDataItemInList>);
  void Explain(ConditionKindTag<ConditionKind::kDgvpInList>);
  void Explain(ConditionKindTag<ConditionKind::kNestedDgvpInList>);
  void Explain(ConditionKindTag<ConditionKind::kTrue>);
  // Covers each kind whose row asks for a minimum sum. Whether repeated codes count is read from
  // the same row, so the summing kinds need no overloads of their own.
  template <ConditionKind K>
    requires(KindInfo(K).threshold == ThresholdUse::kMinimumSum)
  void Explain(ConditionKindTag<K>);
  void Explain(ConditionKindTag<ConditionKind::kRelDataItemInList>);
  void Explain(ConditionKindTag<ConditionKind::kAllDataItemInList>);
  void Explain(ConditionKindTag<ConditionKind::kNextDataItemInList>);

  const CodeToGroupLookup& lookup_;
  const Episode& episode_;
  const RuleCondition& c_;
  std::string_view listName_;
  // Filled step by step during one Run. The walks append to seen and matched without clearing
  // them, so reusing the object would mix the evidence of two runs.
  ConditionEvidence e_;
};

// Explains a condition on a single text, where the position range plays no part. An absent item is
// flagged as an error here, whereas ListInRange treats an absent list as a plain failure.
void Explainer::SingleText() {
  const std::string* text = episode_.FindItem(c_.dataItem);
  if (text == nullptr) {
    e_.errorAdded = true;
    e_.why = "the episode has no item \"" + c_.dataItem + "\": a missing-item error is added";
    return;
  }
  e_.present = true;
  e_.value = *text;
  const int32_t* value = FindValue(c_.list, *text);
  e_.holds = value != nullptr;
  // The value is dereferenced only in the branch where holds is true, which is exactly when the
  // pointer is not null.
  e_.why = "\"" + c_.dataItem + "\" is \"" + *text + "\", which " + ListName() +
           (e_.holds ? " holds (value " + std::to_string(*value) + ")" : " does not hold");
}

// Walks positions 1.. until past the last position; the first code in range
// that the list holds ends the walk.
bool Explainer::AnyInRange(const std::vector<std::string>& texts) {
  for (size_t i = 0; i < texts.size(); ++i) {
    const int64_t position = static_cast<int64_t>(i) + 1;
    if (position > c_.lastPosition) break;
    if (position < c_.firstPosition) continue;
    EvidenceCode code = Code(texts, i);
    // Recorded before the test, so a matching code appears in both seen and matched, and the count
    // of examined codes includes it.
    e_.seen.push_back(code);
    // Tests whether a value exists, not what it is: a code listed with value 0 still matches.
    if (code.listValue) {
      e_.matched.push_back(code);
      return true;
    }
  }
  return false;
}

void Explainer::ListInRange() {
  const std::vector<std::string>* texts = episode_.FindItemList(c_.dataItem);
  if (texts == nullptr) {
    e_.why = "the episode has no list \"" + c_.dataItem + "\"";
    return;
  }
  e_.present = true;
  e_.holds = AnyInRange(*texts);
  // matched.front() is valid here because AnyInRange pushes the matching code before it returns
  // true.
  e_.why = e_.holds ? At(e_.matched.front()) + " is in " + ListName()
                    : "no code of \"" + c_.dataItem + "\" at " + Range() + " is in " + ListName() + " (" +
                          std::to_string(e_.seen.size()) + " examined)";
}

// Looks for a nest: a code of value 1 opens it, and the qualifier codes directly after it add
// distinct values up to the threshold, in any order. With threshold 3, a head of value 1 followed
// by qualifiers of values 3 and 2 gives levels {1}, {1,3}, {1,2,3} and holds at the third code. A
// qualifier of value 4 there would be passed over without closing the nest.
void Explainer::NestedLevels(const std::vector<std::string>& texts) {
  const int32_t threshold = c_.threshold;
  std::set<int32_t> levels;
  // Runs parallel to levels: a code is added only when its value is a new level, so both have the
  // same size and nest can be reported as the matched codes.
  std::vector<EvidenceCode> nest;
  bool inNest = false;
  int64_t most = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    const int64_t position = static_cast<int64_t>(i) + 1;
    if (position < c_.firstPosition) continue;
    if (position > c_.lastPosition) break;
    EvidenceCode code = Code(texts, i);
    e_.seen.push_back(code);
    bool counted = false;
    if (inNest) {
      // A code that is not a qualifier closes the nest but leaves counted false, so the same code
      // can open the next nest if its own value is 1.
      if (!code.qualifier) {
        levels.clear();
        nest.clear();
        inNest = false;
      } else {
        if (code.listValue && *code.listValue <= threshold && levels.insert(*code.listValue).second) {
          nest.push_back(code);
        }
        // Set even when the qualifier added no level. Otherwise a qualifier of value 1 inside a
        // nest would restart it and lose the levels collected so far.
        counted = true;
      }
    }
    if (!counted && code.listValue && *code.listValue == 1) {
      levels.insert(1);
      nest.assign(1, code);
      inNest = true;
    }
    // Remembers the best nest so far, since levels is cleared when a nest closes; only the failure
    // sentence uses it.
    most = std::max<int64_t>(most, static_cast<int64_t>(levels.size()));
    // Tested at each position in range, not only after a new level. A threshold of 0 or less
    // therefore holds at the first position in range, but a range that contains no code still
    // fails.
    if (static_cast<int64_t>(levels.size()) >= threshold) {
      e_.holds = true;
      e_.matched = nest;
      e_.levels = static_cast<int64_t>(levels.size());
      // The nest can be empty when the threshold is 0 or less, and front() must not be called
      // then.
      e_.why = (nest.empty() ? std::string("no nest is needed")
                             : "the nest headed by " + At(nest.front())) +
               " has " + std::to_string(levels.size()) + " distinct levels of " + ListName() +
               ", at least the threshold " + std::to_string(threshold);
      return;
    }
  }
  e_.levels = most;
  e_.why = "no nest in " + Range() + " reaches " + std::to_string(threshold) + " distinct levels of " +
           ListName() + " (most reached: " + std::to_string(most) + ")";
}

// Follows the nest headed by the dominant procedure, whose levels must come in ascending order,
// unlike in NestedLevels. level is the value expected next, and 1 means that no nest is open. With
// threshold 3, the procedure at value 1 sets level to 2, and qualifiers of values 2 and 3 raise it
// to 4, which is past 3, so it holds with 3 levels. In the order 3, 2 the first is passed over and
// the depth stops at 2.
void Explainer::NestedDgvp(const std::vector<std::string>& texts, const std::string& dgvp) {
  int64_t level = 1, deepest = 0;
  bool seenDgvp = false;
  std::vector<EvidenceCode> nest;
  for (size_t i = 0; i < texts.size(); ++i) {
    const int64_t position = static_cast<int64_t>(i) + 1;
    if (position < c_.firstPosition) continue;
    if (position > c_.lastPosition) break;
    EvidenceCode code = Code(texts, i);
    e_.seen.push_back(code);
    const bool isDgvp = texts[i] == dgvp;
    if (isDgvp) {
      // A second occurrence within the range ends the walk as a failure, even if the first opened
      // no nest. Occurrences before the first position are skipped above and do not count.
      if (seenDgvp) {
        e_.levels = deepest;
        e_.why = "the dominant procedure \"" + dgvp + "\" stands again at position " + std::to_string(position) +
                 " before its nest reached depth " + std::to_string(c_.threshold);
        return;
      }
      seenDgvp = true;
    }
    bool handled = false;
    if (level > 1) {
      // Closing the nest is final in effect: only the dominant procedure can open one, and its
      // next occurrence ends the walk.
      if (!code.qualifier) {
        level = 1;
        nest.clear();
      } else {
        if (code.listValue && *code.listValue == level) {
          ++level;
          nest.push_back(code);
        }
        handled = true;
      }
    }
    if (!handled && isDgvp && code.listValue && *code.listValue == 1) {
      level = 2;
      nest.assign(1, code);
    }
    // level is one ahead of the depth reached, hence the subtraction here and in the reported
    // levels.
    deepest = std::max(deepest, level - 1);
    if (level > c_.threshold) {
      e_.holds = true;
      e_.matched = nest;
      e_.levels = level - 1;
      e_.why = (nest.empty() ? std::string("no nest is needed")
                             : "the dominant procedure heads a nest at position " +
                                   std::to_string(nest.front().position)) +
               " whose qualifiers carry the levels up to " + std::to_string(level - 1) + " of " + ListName() +
               ", past the threshold " + std::to_string(c_.threshold);
      return;
    }
  }
  e_.levels = deepest;
  e_.why = "the dominant procedure \"" + dgvp + "\" heads no nest of depth " + std::to_string(c_.threshold) +
           " in " + Range() + " of " + ListName() + " (deepest: " + std::to_string(deepest) + ")";
}

// Adds the list values of the codes in range. If one code of value 2 stands twice beside a code of
// value 3, the plain sum is 7 and the distinct sum is 5, so a threshold of 6 holds only for the
// first. With no listed code in range the sum is 0, which still holds for a threshold of 0 or
// less.
void Explainer::Sum(const std::vector<std::string>& texts, bool distinct) {
  int64_t sum = 0;
  // Holds views into the episode's own texts, which stay unchanged during the walk.
  std::set<std::string_view> seen;
  for (size_t i = 0; i < texts.size(); ++i) {
    const int64_t position = static_cast<int64_t>(i) + 1;
    if (position > c_.lastPosition) break;
    if (position < c_.firstPosition) continue;
    EvidenceCode code = Code(texts, i);
    e_.seen.push_back(code);
    // A repeated code has already been added to seen, so it shows as examined but is missing from
    // matched and from the sum.
    if (distinct && !seen.insert(texts[i]).second) continue;
    if (code.listValue) {
      sum += *code.listValue;
      e_.matched.push_back(code);
    }
  }
  e_.sum = sum;
  e_.holds = sum >= c_.threshold;
  e_.why = std::string(distinct ? "the distinct codes" : "the codes") + " of \"" + c_.dataItem + "\" at " + Range() +
           " in " + ListName() + " sum to " + std::to_string(sum) + (e_.holds ? ", at least" : ", below") +
           " the threshold " + std::to_string(c_.threshold);
}

// The gate of kinds 7 and 9; false (with the reason set) when it does not apply.
bool Explainer::Gate(const std::vector<std::string>** texts, int64_t* gate) {
  // The checks run in a fixed order, and the first to fail supplies the reason. Callers may use
  // the two outputs only after a true result.
  if (GetFieldTypeOrNone(c_.dataItem) != FieldType::kTextList) {
    e_.why = "\"" + c_.dataItem + "\" is not a list item, so it has no gate";
    return false;
  }
  *texts = episode_.FindItemList(c_.dataItem);
  if (*texts == nullptr) {
    e_.why = "the episode has no list \"" + c_.dataItem + "\"";
    return false;
  }
  e_.present = true;
  const std::string* field = episode_.FindItem("GateTriggerField");
  // An absent gate item is read as an empty text, here and for the position below, so that the
  // episode is not changed by the reading.
  const std::string fieldText = field != nullptr ? *field : std::string();
  if (fieldText != c_.dataItem) {
    e_.why = "the gate (\"GateTriggerField\" \"" + fieldText + "\") is not on \"" + c_.dataItem + "\"";
    return false;
  }
  const std::string* position = episode_.FindItem("GateTriggerPos");
  const std::string positionText = position != nullptr ? *position : std::string();
  if (!ParseGatePosition(positionText, gate)) {
    e_.errorAdded = true;
    e_.why = "\"GateTriggerPos\" \"" + positionText + "\" is not a number: an error is added";
    return false;
  }
  e_.gate = *gate;
  return true;
}

// Walks the qualifier codes that follow the gate and holds at the first one in the list. The
// condition's position range is not applied; only the gate decides where the walk starts.
void Explainer::Explain(ConditionKindTag<ConditionKind::kRelDataItemInList>) {
  const std::vector<std::string>* texts = nullptr;
  int64_t gate = 0;
  if (!Gate(&texts, &gate)) return;
  // The gate is a 0-based index while evidence positions count from 1: with gate 2 the walk starts
  // at index 3, reported as position 4. A negative gate is clamped so that the walk starts at the
  // first code.
  for (int64_t i = std::max<int64_t>(gate + 1, 0); i < static_cast<int64_t>(texts->size()); ++i) {
    EvidenceCode code = Code(*texts, static_cast<size_t>(i));
    e_.seen.push_back(code);
    // Tested before the list, so a code that is not a qualifier ends the walk even when the list
    // holds it.
    if (!code.qualifier) {
      e_.why = "after the gate at index " + std::to_string(gate) + ", " + At(code) +
               " is not a qualifier code and ends the walk before any code of " + ListName();
      return;
    }
    if (code.listValue) {
      e_.holds = true;
      e_.matched.push_back(code);
      e_.why = "after the gate at index " + std::to_string(gate) + ", the qualifier " + At(code) + " is in " +
               ListName();
      return;
    }
  }
  e_.why = "after the gate at index " + std::to_string(gate) + ", no qualifier code is in " + ListName();
}

// Examines just the one code after the gate, and unlike the walk above accepts it whether or not
// it is a qualifier.
void Explainer::Explain(ConditionKindTag<ConditionKind::kNextDataItemInList>) {
  const std::vector<std::string>* texts = nullptr;
  int64_t gate = 0;
  if (!Gate(&texts, &gate)) return;
  const int64_t next = std::max<int64_t>(gate + 1, 0);
  if (next >= static_cast<int64_t>(texts->size())) {
    e_.why = "nothing follows the gate at index " + std::to_string(gate);
    return;
  }
  EvidenceCode code = Code(*texts, static_cast<size_t>(next));
  e_.seen.push_back(code);
  e_.holds = code.listValue.has_value();
  if (e_.holds) e_.matched.push_back(code);
  e_.why = "the code after the gate at index " + std::to_string(gate) + ", " + At(code) + ", is " +
           (e_.holds ? "" : "not ") + "in " + ListName();
}

// Tries the data item first and the old item only when the first gives no match. An absent list is
// no error for either, and present speaks of the data item alone.
void Explainer::Explain(ConditionKindTag<ConditionKind::kAllDataItemInList>) {
  if (GetFieldTypeOrNone(c_.dataItem) != FieldType::kTextList) {
    if (GetFieldTypeOrNone(c_.dataItem) == FieldType::kSingleText) {
      SingleText();
    } else {
      e_.why = "\"" + c_.dataItem + "\" has no item type: the condition never holds";
    }
    return;
  }
  const std::vector<std::string>* texts = episode_.FindItemList(c_.dataItem);
  if (texts != nullptr) {
    e_.present = true;
    if (AnyInRange(*texts)) {
      e_.holds = true;
      e_.why = At(e_.matched.front()) + " of \"" + c_.dataItem + "\" is in " + ListName();
      return;
    }
  }
  const std::vector<std::string>* old = episode_.FindItemList(c_.oldItemName);
  // Both walks append to the same seen list, so its size is noted between them to split the count:
  // 3 codes from the first and 2 from the second read "3 and 2 examined".
  const size_t before = e_.seen.size();
  if (old != nullptr && AnyInRange(*old)) {
    e_.holds = true;
    e_.why = At(e_.matched.front()) + " of \"" + c_.oldItemName + "\" is in " + ListName();
    return;
  }
  e_.why = "no code of \"" + c_.dataItem + "\"" + (texts == nullptr ? " (absent)" : "") + " or of \"" +
           c_.oldItemName + "\"" + (old == nullptr ? " (absent)" : "") + " at " + Range() + " is in " + ListName() +
           " (" + std::to_string(before) + " and " + std::to_string(e_.seen.size() - before) + " examined)";
}

// The item's type chooses the shape of the evidence: a single text fills value, a list fills seen
// and matched.
void Explainer::Explain(ConditionKindTag<ConditionKind::kDataItemInList>) {
  const FieldType type = GetFieldTypeOrNone(c_.dataItem);
  if (type == FieldType::kSingleText) {
    SingleText();
  } else if (type == FieldType::kTextList) {
    ListInRange();
  } else {
    e_.why = "\"" + c_.dataItem + "\" has no item type: the condition never holds";
  }
}

void Explainer::Explain(ConditionKindTag<ConditionKind::kNestedDataItemInList>) {
  const std::vector<std::string>* texts = episode_.FindItemList(c_.dataItem);
  if (texts == nullptr) {
    e_.why = "the episode has no list \"" + c_.dataItem + "\"";
    return;
  }
  e_.present = true;
  NestedLevels(*texts);
}

void Explainer::Explain(ConditionKindTag<ConditionKind::kDgvpInList>) {
  const std::string* dgvp = episode_.FindItem("DGVP");
  if (dgvp == nullptr) {
    e_.errorAdded = true;
    e_.why = "the episode has no \"DGVP\": a missing-item error is added";
    return;
  }
  e_.present = true;
  e_.value = *dgvp;
  const int32_t* value = FindValue(c_.list, *dgvp);
  e_.holds = value != nullptr;
  e_.why = "the dominant procedure is \"" + *dgvp + "\", which " + ListName() +
           (e_.holds ? " holds (value " + std::to_string(*value) + ")" : " does not hold");
}

// Needs both items, and one error covers either absence. In that case value stays empty even if
// "DGVP" itself was found.
void Explainer::Explain(ConditionKindTag<ConditionKind::kNestedDgvpInList>) {
  const std::string* dgvp = episode_.FindItem("DGVP");
  const std::vector<std::string>* procedures = episode_.FindItemList("Procedure");
  if (dgvp == nullptr || procedures == nullptr) {
    e_.errorAdded = true;
    e_.why = "the episode has no \"DGVP\" or no \"Procedure\": a missing-item error is added";
    return;
  }
  e_.present = true;
  e_.value = *dgvp;
  NestedDgvp(*procedures, *dgvp);
}

void Explainer::Explain(ConditionKindTag<ConditionKind::kTrue>) {
  e_.holds = true;
  e_.why = "always holds";
}

template <ConditionKind K>
  requires(KindInfo(K).threshold == ThresholdUse::kMinimumSum)
void Explainer::Explain(ConditionKindTag<K>) {
  const std::vector<std::string>* texts = episode_.FindItemList(c_.dataItem);
  if (texts == nullptr) {
    e_.why = "the episode has no list \"" + c_.dataItem + "\"";
    return;
  }
  e_.present = true;
  Sum(*texts, KindInfo(K).distinct);
}

// Sets the item before the dispatch, so it is named even when the explanation stops early. For the
// nested dominant procedure kind this is "DGVP", although the codes walked come from "Procedure".
ConditionEvidence Explainer::Run() {
  // The evidence names the item that the kind reads.
  switch (KindInfo(c_.kind).input) {
    case ConditionInput::kDataItem:
      e_.item = c_.dataItem;
      break;
    case ConditionInput::kDgvp:
      e_.item = "DGVP";
      break;
    case ConditionInput::kNothing:
      break;
  }
  // The visitor passes the kind as a tag type, so overload resolution picks the matching Explain
  // at compile time.
  VisitConditionKind(c_.kind, [this](auto kind) { Explain(kind); });
  // The explicit move is needed because e_ is a member: a plain return would copy its strings and
  // vectors.
  return std::move(e_);
}

}  // namespace

ConditionEvidence ExplainCondition(const CodeToGroupLookup& lookup, const Episode& episode,
                                   const RuleCondition& condition, std::string_view listName) {
  // The temporary lives until the end of this statement, and the evidence is returned by value, so
  // nothing in the result refers back to it.
  return Explainer(lookup, episode, condition, listName).Run();
}

}  // namespace krv
