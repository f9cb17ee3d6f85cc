#ifndef KRV_GROUPING_GROUPING_OBSERVER_H_
#define KRV_GROUPING_GROUPING_OBSERVER_H_

#include <cstddef>

#include "record/data_record.h"
#include "tables/code_tables.h"
#include "rules/rule_observer.h"

namespace krv {

class EpisodeValidator;

// Watches one mode's Group call, for explanations: each step of each
// episode, then the spell's. It only looks; a mode grouping with an observer
// answers exactly as without one. References are valid for the call only.
// Order for an APC spell:
//
//   SpellChecked
//   for each episode:  EpisodeStarted, EpisodeChecked,
//                      [when it passed: DgvpDerived, the RuleObserver calls,
//                       DominantChosen, DominantMapped]
//   DominantChosen(spell), DominantMapped(spell)
//   for each episode:  ServiceLinesMapped
//
// A NAC spell has no SpellChecked and no spell steps, and only its first
// episode is started. An observer belongs to one call on one thread.
class GroupingObserver : public RuleObserver {
 public:
  // After the spell identifier check, which may have added errors to
  // episodes.
  virtual void SpellChecked(const Spell& spell) = 0;
  virtual void EpisodeStarted(const Episode& episode, size_t index) = 0;
  // The episode's checks ran; the errors from `errorsBefore` on are theirs.
  // `validator` is null when the mode has none.
  virtual void EpisodeChecked(const Episode& episode, const EpisodeValidator* validator, bool passed,
                              size_t errorsBefore) = 0;
  virtual void DgvpDerived(const Episode& episode, const CodeValueMap* hierarchy) = 0;
  // The record's dominant service line was chosen by `ranking` (APC), or
  // taken as the first assigned one (NAC: `ranking` null).
  virtual void DominantChosen(const DataRecord& record, const CodeValueMap* ranking) = 0;
  // The record's "DominantNpoc" and output code were looked up.
  virtual void DominantMapped(const DataRecord& record, const CodeMap* npocTable,
                              const CodeMap* outputCodeTable) = 0;
  // The episode's service lines were turned into output codes and sorted.
  virtual void ServiceLinesMapped(const Episode& episode, const CodeMap* outputCodeTable) = 0;
};

}  // namespace krv

#endif  // KRV_GROUPING_GROUPING_OBSERVER_H_
