#ifndef KRV_GROUPING_IMODE_PROCESSOR_H_
#define KRV_GROUPING_IMODE_PROCESSOR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "record/data_record.h"

namespace krv {

class Diagnostics;
class GroupingObserver;
class ReferenceData;

// A grouping mode as the processor uses it. Texts returned are constants;
// the field lists are members, valid while the mode exists. Prepare runs
// once, alone, on the reference data that the mode then reads for its whole
// life (the owner keeps both together); after it, Group and the getters may
// run on many threads at once, each Group on its own spell.
class IModeProcessor {
 public:
  virtual ~IModeProcessor() = default;
  virtual const char* GetName() const = 0;
  virtual const char* GetDescription() const = 0;
  // Takes what the mode needs from the loaded reference data; the findings
  // (which step failed, what was missing) go to `diagnostics` when given.
  // On false the mode keeps what the steps before the failing one took, and
  // none of the later ones; its field lists keep what they held before (the
  // last successful preparation's, carried over by the owner). It can still
  // Group, with what it has. A second Prepare fails and changes nothing.
  virtual bool Prepare(const ReferenceData& referenceData, Diagnostics* diagnostics) = 0;
  // False only when the mode could not handle the spell at all.
  virtual bool Group(Spell& spell) const = 0;
  // As Group, reporting every step to `observer` (see GroupingObserver);
  // with a null observer exactly Group.
  virtual bool GroupObserved(Spell& spell, GroupingObserver* observer) const = 0;
  virtual const std::vector<std::string>& GetOutputSpellFields() const = 0;
  virtual const std::vector<std::string>& GetOutputEpisodeFields() const = 0;
  virtual const std::vector<std::string>& GetInputSpellFields() const = 0;
  virtual const std::vector<std::string>& GetInputEpisodeFields() const = 0;
  virtual int32_t GetMaxEpisodes() const = 0;
  virtual bool GetHideSpellOutput() const = 0;
};

}  // namespace krv

#endif  // KRV_GROUPING_IMODE_PROCESSOR_H_
