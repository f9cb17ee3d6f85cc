#ifndef KRV_GROUPING_APC_PROCESSOR_H_
#define KRV_GROUPING_APC_PROCESSOR_H_

#include "grouping/mode_processor.h"

namespace krv {

// The mode "APC", Admitted Patient Care: a spell of any number of episodes,
// each checked and grouped, then a dominant service line for the spell.
class ApcProcessor final : public ModeProcessor {
 public:
  const char* GetName() const override { return kApcRequirements.name; }
  const char* GetDescription() const override { return "Admitted Patient Care (APC)"; }
  bool Prepare(const ReferenceData& referenceData, Diagnostics* diagnostics) override;
  bool Group(Spell& spell) const override { return GroupObserved(spell, nullptr); }  // always true
  bool GroupObserved(Spell& spell, GroupingObserver* observer) const override;
  int32_t GetMaxEpisodes() const override { return 87; }
  bool GetHideSpellOutput() const override { return false; }

 private:
  static void ValidateSpell(Spell& spell);
  bool ValidateEpisode(Episode& episode) const;
  void GroupEpisode(Episode& episode, size_t index, GroupingObserver* observer) const;

  const CodeValueMap* episodeDominance_ = nullptr;
  const CodeValueMap* spellDominance_ = nullptr;
};

}  // namespace krv

#endif  // KRV_GROUPING_APC_PROCESSOR_H_
