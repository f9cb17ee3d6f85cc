/*
 * Groups a spell's episodes with reference data taken once beforehand. Prepare runs the shared
 * steps in a fixed order and keeps pointers into the reference data, which has to stay alive while
 * the mode groups. GroupObserved then passes over the episodes twice: first to check each one and
 * pick its dominant service line, then to turn its service lines into output codes, with the
 * spell's own choice in between. Problems are kept as errors on the records, and the success flags
 * are read from those.
 */
#include "grouping/apc_processor.h"

#include "grouping/grouping_observer.h"
#include "grouping/service_line_dominance.h"
#include "record/message_table.h"
#include "tables/reference_data.h"

namespace krv {

bool ApcProcessor::Prepare(const ReferenceData& referenceData, Diagnostics* diagnostics) {
  if (!BeginPreparation(diagnostics)) return false;
  BuildValidator(referenceData, kApcRequirements, diagnostics);
  // The chain stops at the first failing step, and the order matters: rule selection reads the
  // context that PrepareRuleContext filled. With the list for step 5 missing, for instance, step 6
  // is not tried and spellDominance_ stays null.
  if (!PrepareRuleContext(referenceData, diagnostics) || !PrepareProcedureHierarchy(referenceData, diagnostics) ||
      !SelectServiceLineRules(referenceData, kApcRequirements, diagnostics) ||
      !PrepareRankingList(referenceData, 5, kEpisodeRankingList, &episodeDominance_, diagnostics) ||
      !PrepareRankingList(referenceData, 6, kSpellRankingList, &spellDominance_, diagnostics)) {
    return false;
  }
  npocTable_ = &referenceData.serviceLineToNpoc();
  outputCodeTable_ = &referenceData.serviceLineToOutputCode();
  TakeFieldLists(kApcRequirements);
  return true;
}

// Every episode must be tied to a spell: by its own non-empty "SpellId", or,
// when it has none, by a non-empty "Id" of the spell.
void ApcProcessor::ValidateSpell(Spell& spell) {
  const bool spellIdEmpty = spell.GetOrAddItem("Id").empty();
  for (Episode& episode : spell.episodes) {
    const std::string* spellId = episode.FindItem("SpellId");
    // The spell's "Id" counts only when the episode lacks the item: a "SpellId" that is present
    // but empty is reported even if the spell has an "Id".
    bool missing = spellId != nullptr ? spellId->empty() : spellIdEmpty;
    if (missing) episode.AddError(ErrorRecord::WithSection("Id", "", MessageId::kIsBlank, ErrorSection::kSpell));
  }
}

bool ApcProcessor::ValidateEpisode(Episode& episode) const {
  bool ok = validator_ == nullptr || validator_->Validate(episode);
  const std::vector<std::string>& diagnoses = episode.GetOrAddItemList("Diagnosis");
  if (diagnoses.empty() || diagnoses.front().empty()) {
    episode.AddError(ErrorRecord::AtPosition("Diagnosis", "", 0, MessageId::kIsBlank));
    ok = false;
  }
  if (episode.GetOrAddItem("PROCODET").empty()) {
    episode.AddError(ErrorRecord::WithSection("PROCODET", "", MessageId::kIsBlank, ErrorSection::kEpisode));
    ok = false;
  }
  episode.GetOrAddItem("CSNum");
  return ok;
}

// The observer only looks: every step runs exactly as without it.
void ApcProcessor::GroupEpisode(Episode& episode, size_t index, GroupingObserver* observer) const {
  episode.success = false;
  if (observer != nullptr) observer->EpisodeStarted(episode, index);
  const size_t errorsBefore = episode.errors.size();
  const bool passed = ValidateEpisode(episode);
  if (observer != nullptr) observer->EpisodeChecked(episode, validator_.get(), passed, errorsBefore);
  if (passed) {
    procedureHierarchy_.DeriveDgvp(episode);
    if (observer != nullptr) observer->DgvpDerived(episode, procedureHierarchy_.hierarchy());
    serviceLineRules_.AssignServiceLines(episode, observer);
    ChooseEpisodeDominant(episodeDominance_, episode);
    if (observer != nullptr) observer->DominantChosen(episode, episodeDominance_);
    // The NPOC table is looked up by service line, so this has to come before the dominant line is
    // turned into an output code.
    SetDominantNpoc(npocTable_, episode);
    MapDominantServiceLine(outputCodeTable_, episode);
    if (observer != nullptr) observer->DominantMapped(episode, npocTable_, outputCodeTable_);
  }
  // Read from the error list rather than from `passed`: an episode that ValidateSpell marked can
  // pass its own checks and be grouped, yet still ends without success.
  episode.success = episode.errors.empty();
}

bool ApcProcessor::GroupObserved(Spell& spell, GroupingObserver* observer) const {
  ValidateSpell(spell);
  if (observer != nullptr) observer->SpellChecked(spell);
  for (size_t i = 0; i < spell.episodes.size(); ++i) GroupEpisode(spell.episodes[i], i, observer);
  // The spell's choice reads the service lines as the rules assigned them,
  // before they become output codes.
  ChooseSpellDominant(spellDominance_, spell);
  if (observer != nullptr) observer->DominantChosen(spell, spellDominance_);
  SetDominantNpoc(npocTable_, spell);
  MapDominantServiceLine(outputCodeTable_, spell);
  if (observer != nullptr) observer->DominantMapped(spell, npocTable_, outputCodeTable_);
  for (Episode& episode : spell.episodes) {
    MapServiceLines(outputCodeTable_, episode);
    if (observer != nullptr) observer->ServiceLinesMapped(episode, outputCodeTable_);
  }
  // This reads the spell's own errors; those found by ValidateSpell and ValidateEpisode are on the
  // episodes and do not count here.
  spell.success = spell.errors.empty();
  return true;
}

}  // namespace krv
