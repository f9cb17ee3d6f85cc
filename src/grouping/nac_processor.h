#ifndef KRV_GROUPING_NAC_PROCESSOR_H_
#define KRV_GROUPING_NAC_PROCESSOR_H_

#include "grouping/mode_processor.h"

namespace krv {

// The mode "NAC", Non-Admitted Consultations: only the first episode is
// checked and grouped; its first service line, prefixed "NCB", is dominant,
// and it stands for the spell in the response.
class NacProcessor final : public ModeProcessor {
 public:
  const char* GetName() const override { return kNacRequirements.name; }
  const char* GetDescription() const override { return "Non-Admitted Consultations (NAC)"; }
  bool Prepare(const ReferenceData& referenceData, Diagnostics* diagnostics) override;
  // False for a spell without episodes.
  bool Group(Spell& spell) const override { return GroupObserved(spell, nullptr); }
  bool GroupObserved(Spell& spell, GroupingObserver* observer) const override;
  int32_t GetMaxEpisodes() const override { return 1; }
  bool GetHideSpellOutput() const override { return true; }

 private:
  bool ValidateEpisode(Episode& episode) const;
};

}  // namespace krv

#endif  // KRV_GROUPING_NAC_PROCESSOR_H_
