#ifndef KRV_RULES_CODE_TO_GROUP_LOOKUP_H_
#define KRV_RULES_CODE_TO_GROUP_LOOKUP_H_

#include <string_view>
#include <vector>

#include "record/data_record.h"
#include "tables/code_value_map.h"
#include "rules/episode_view.h"
#include "tables/rule.h"
#include "tables/trigger_table.h"

namespace krv {

class ReferenceData;

// Reads a "GateTriggerPos" text as std::stoi does with base 10: leading white
// space, an optional sign, digits up to the first non-digit. False when there
// is no digit or the number is outside the 32-bit signed range.
bool ParseGatePosition(std::string_view text, int64_t* value);

// Decides whether a rule holds for one episode. Prepared once with the
// qualifier lists "Approach" and "Site"; it keeps pointers to them, which
// must outlive it (a mode's lookup points into the reference data of the
// prepared set that owns both).
// After Prepare, const calls may run on many threads at once, each with its
// own episode.
class CodeToGroupLookup {
 public:
  // The named lists of the qualifier codes.
  static constexpr std::string_view kApproachList = "Approach";
  static constexpr std::string_view kSiteList = "Site";

  // Looks up the named lists "Approach" and "Site" and prepares with them.
  bool Prepare(const ReferenceData& referenceData);
  // Takes `approach`, then `site`, as the qualifier lists. False when either
  // is null (a given `approach` is kept).
  bool Prepare(const CodeValueMap* approach, const CodeValueMap* site);

  // An empty code, or one held by a qualifier list.
  bool IsQualifierCode(std::string_view code) const { return IsQualifierCode(Hashed(code)); }
  bool IsQualifierCode(const HashedText& code) const;

  // True when every condition holds, tried in order and stopping at the first
  // that fails. A null rule is false. The episode (read through a view that
  // many evaluations share) changes only by the missing-item errors appended
  // and by the get-or-add reads of the gate items.
  bool EvaluateRule(EpisodeView& view, const Rule* rule) const;

  // One condition of a rule, with the same effects on the episode as when
  // EvaluateRule meets it. For walks that report each condition, and for the
  // indexed engine's conditions that it hands back.
  bool EvaluateCondition(EpisodeView& view, const RuleCondition& condition) const {
    return Evaluate(view, condition);
  }

  struct Match {
    const TriggerGroup* group = nullptr;
    const TriggerEntry* entry = nullptr;
  };
  // The first group, in order, whose trigger rule holds and one of whose
  // entry rules holds, with that entry; {null, null} when none.
  Match MatchTriggerGroups(EpisodeView& view, const std::vector<TriggerGroup>& groups) const;

 private:
  // The plain evaluation of each kind of kConditionKinds, one overload per
  // kind; Evaluate reaches it through VisitConditionKind.
  class KindEvaluator;

  bool Evaluate(EpisodeView& view, const RuleCondition& condition) const;
  bool DataItemInList(EpisodeView& view, const RuleCondition& condition) const;
  bool NestedLevels(const HashedTexts& texts, const RuleCondition& condition) const;
  bool NestedDgvp(const HashedTexts& texts, std::string_view dgvp, const RuleCondition& condition) const;
  bool Sum(const HashedTexts& texts, const RuleCondition& condition, bool distinct) const;
  // kRelDataItemInList and kNextDataItemInList: the item list behind the
  // gate and the gate position, or false when the gate does not apply.
  bool ReadGate(EpisodeView& view, const RuleCondition& condition, HashedTexts* texts, int64_t* gate) const;

  std::vector<const CodeValueMap*> qualifierLists_;
  int32_t dgvpSlot_ = FieldIndex("DGVP");
  int32_t procedureSlot_ = FieldIndex("Procedure");
};

}  // namespace krv

#endif  // KRV_RULES_CODE_TO_GROUP_LOOKUP_H_
