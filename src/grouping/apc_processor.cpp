#include "grouping/apc_processor.h"

#include "grouping/service_line_dominance.h"
#include "record/message_table.h"
#include "tables/reference_data.h"

namespace krv {

void ApcProcessor::Reset() {
  ModeProcessor::Reset();
  episodeDominance_ = nullptr;
  spellDominance_ = nullptr;
}

bool ApcProcessor::Prepare(const ReferenceData& referenceData, Diagnostics* diagnostics) {
  Reset();
  BuildValidator(referenceData, kApcRequirements, diagnostics);
  if (!PrepareRuleContext(referenceData, diagnostics) || !PrepareProcedureHierarchy(referenceData, diagnostics) ||
      !SelectServiceLineRules(referenceData, kApcRequirements, diagnostics) ||
      !PrepareRankingList(referenceData, 5, kEpisodeRankingList, &episodeDominance_, diagnostics) ||
      !PrepareRankingList(referenceData, 6, kSpellRankingList, &spellDominance_, diagnostics)) {
    return false;
  }
  npocTable_ = &referenceData.serviceLineToNpoc();
  outputCodeTable_ = &referenceData.serviceLineToOutputCode();
  inputEpisodeFields_ = {"PROCODET", "Age", "SEX", "CLASSPAT", "ADMIMETH", "MAINSPEF", "TRETSPEF",
                         "Diagnosis", "Procedure"};
  inputSpellFields_.clear();
  outputEpisodeFields_ = {"DominantNpoc", "DominantServiceLine", "ServiceLine"};
  outputSpellFields_ = {"DominantNpoc", "DominantServiceLine"};
  return true;
}

// Every episode must be tied to a spell: by its own non-empty "SpellId", or,
// when it has none, by a non-empty "Id" of the spell.
void ApcProcessor::ValidateSpell(Spell& spell) {
  const bool spellIdEmpty = spell.GetOrAddItem("Id").empty();
  for (Episode& episode : spell.episodes) {
    const std::string* spellId = episode.FindItem("SpellId");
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

void ApcProcessor::GroupEpisode(Episode& episode) const {
  episode.success = false;
  if (ValidateEpisode(episode)) {
    procedureHierarchy_.DeriveDgvp(episode);
    serviceLineRules_.AssignServiceLines(episode);
    ChooseEpisodeDominant(episodeDominance_, episode);
    SetDominantNpoc(npocTable_, episode);
    MapDominantServiceLine(outputCodeTable_, episode);
  }
  episode.success = episode.errors.empty();
}

bool ApcProcessor::Group(Spell& spell) const {
  ValidateSpell(spell);
  for (Episode& episode : spell.episodes) GroupEpisode(episode);
  // The spell's choice reads the service lines as the rules assigned them,
  // before they become output codes.
  ChooseSpellDominant(spellDominance_, spell);
  SetDominantNpoc(npocTable_, spell);
  MapDominantServiceLine(outputCodeTable_, spell);
  for (Episode& episode : spell.episodes) MapServiceLines(outputCodeTable_, episode);
  spell.success = spell.errors.empty();
  return true;
}

}  // namespace krv
