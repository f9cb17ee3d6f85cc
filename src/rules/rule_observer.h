#ifndef KRV_RULES_RULE_OBSERVER_H_
#define KRV_RULES_RULE_OBSERVER_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "record/data_record.h"
#include "tables/rule.h"
#include "tables/trigger_table.h"

namespace krv {

class CodeToGroupLookup;

// Watches one service-line assignment as it happens, for explanations. The
// walk that reports to it decides exactly as the unobserved one does; the
// observer only looks. Every reference it is given is valid for the call
// only (the episode changes between calls: errors, gate items, service
// lines). Calls come in walk order:
//
//   AssignmentStarted
//   for each group key:  KeyStarted
//     for each rule evaluated:  RuleStarted, ConditionEvaluated..., RuleFinished
//     KeyFinished
//
// An observer belongs to one grouping call on one thread.
class RuleObserver {
 public:
  enum class RuleRole { kTrigger, kEntry };

  virtual ~RuleObserver() = default;

  // The lookup that evaluates the rules (its qualifier lists explain nests
  // and gates), valid until AssignmentStarted is called again.
  virtual void AssignmentStarted(const CodeToGroupLookup& lookup, const Episode& episode) = 0;
  // A group key and all its groups, in order, whether or not each is reached.
  virtual void KeyStarted(std::string_view key, const std::vector<TriggerGroup>& groups) = 0;
  // The trigger rule of `group` (the `groupIndex`-th of its key), or the entry
  // rule of `entry` in it, is about to be evaluated.
  virtual void RuleStarted(RuleRole role, const TriggerGroup& group, size_t groupIndex,
                           const TriggerEntry* entry) = 0;
  // A condition of that rule was evaluated; `episode` is as the evaluation
  // left it. Conditions after the first that fails are not evaluated.
  virtual void ConditionEvaluated(const RuleCondition& condition, size_t index, bool holds,
                                  const Episode& episode) = 0;
  virtual void RuleFinished(bool holds) = 0;
  // The key's outcome: the matching group and entry, or null for both.
  virtual void KeyFinished(const TriggerGroup* group, const TriggerEntry* entry) = 0;
};

}  // namespace krv

#endif  // KRV_RULES_RULE_OBSERVER_H_
