#ifndef KRV_RULES_SERVICE_LINE_RULE_SET_H_
#define KRV_RULES_SERVICE_LINE_RULE_SET_H_

#include <string_view>

#include "record/data_record.h"
#include "rules/code_to_group_lookup.h"
#include "rules/indexed_rule_engine.h"
#include "rules/rule_observer.h"
#include "tables/trigger_table.h"

namespace krv {

class ReferenceData;

// A mode's selection of the trigger table (its mode text and variant) and the
// lookup that evaluates its rules. It borrows the lookup, the reference data's
// trigger table and the index, which must outlive it: a mode holds its rule
// set beside its lookup, in the prepared set that owns the reference data.
// SelectRules and BuildIndex set it up once; after them, AssignServiceLines
// may run on many threads at once, each on its own episode.
class ServiceLineRuleSet {
 public:
  // Binds `lookup` and selects `mode` / `variant`. False when the table has
  // no such mode or variant (the selection is then none). Runs before
  // BuildIndex; once the index is built, false and nothing changes.
  bool SelectRules(const CodeToGroupLookup& lookup, const ReferenceData& referenceData, std::string_view mode,
                   std::string_view variant);
  // Compiles the selection into the indexed engine over `index` (which must
  // stay live as the selection does), which AssignServiceLines then uses
  // instead of the plain walk, with the same results and effects. False (the
  // plain walk stays) when not selected, when the engine cannot take the
  // selection, or when it was already compiled.
  bool BuildIndex(const CodeListIndex& index);
  bool indexed() const { return engine_.prepared(); }

  // Appends to "ServiceLine" the service line of the first matching entry of
  // each group key, keys in byte order. True when "ServiceLine" then has at
  // least one entry. False without touching the episode when not selected.
  bool AssignServiceLines(Episode& episode) const;
  // The same assignment, reporting every key, rule and condition to
  // `observer`; with a null observer exactly the call above. The observed
  // walk visits what the plain one visits, in the same order, and evaluates
  // each condition with the same evaluator, so its result is the same.
  bool AssignServiceLines(Episode& episode, RuleObserver* observer) const;

  // The selection, null when none.
  const TriggerGroupMap* groups() const { return groups_; }

 private:
  const CodeToGroupLookup* lookup_ = nullptr;
  const TriggerGroupMap* groups_ = nullptr;
  IndexedRuleEngine engine_;
};

}  // namespace krv

#endif  // KRV_RULES_SERVICE_LINE_RULE_SET_H_
