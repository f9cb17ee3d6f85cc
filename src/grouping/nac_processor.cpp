#include "grouping/nac_processor.h"

#include "grouping/service_line_dominance.h"
#include "record/message_table.h"
#include "tables/reference_data.h"

namespace krv {

bool NacProcessor::Prepare(const ReferenceData& referenceData, Diagnostics* diagnostics) {
  Reset();
  BuildValidator(referenceData, kNacRequirements, diagnostics);
  // The ranking list is only a check: the mode ranks no service lines.
  const CodeValueMap* ranking = nullptr;
  if (!PrepareRuleContext(referenceData, diagnostics) || !PrepareProcedureHierarchy(referenceData, diagnostics) ||
      !SelectServiceLineRules(referenceData, kNacRequirements, diagnostics) ||
      !PrepareRankingList(referenceData, 5, kEpisodeRankingList, &ranking, diagnostics)) {
    return false;
  }
  npocTable_ = &referenceData.serviceLineToNpoc();
  outputCodeTable_ = &referenceData.serviceLineToOutputCode();
  inputEpisodeFields_ = {"PROCODET", "Age", "SEX", "ATTENDED", "REFSOURC", "MAINSPEF", "TRETSPEF",
                         "Diagnosis", "Procedure"};
  inputSpellFields_.clear();
  outputEpisodeFields_ = {"DominantNpoc", "DominantServiceLine"};
  outputSpellFields_.clear();
  return true;
}

bool NacProcessor::ValidateEpisode(Episode& episode) const {
  bool ok = validator_ == nullptr || validator_->Validate(episode);
  if (episode.GetOrAddItem("PROCODET").empty()) {
    episode.AddError(ErrorRecord::WithSection("PROCODET", "", MessageId::kIsBlank, ErrorSection::kEpisode));
    ok = false;
  }
  return ok;
}

bool NacProcessor::Group(Spell& spell) const {
  if (spell.episodes.empty()) return false;
  Episode& episode = spell.episodes.front();
  if (ValidateEpisode(episode)) {
    procedureHierarchy_.DeriveDgvp(episode);
    // Only a successful assignment picks the dominant service line; otherwise
    // any value the request gave stays.
    if (serviceLineRules_.AssignServiceLines(episode)) {
      episode.SetItem("DominantServiceLine", episode.GetOrAddItemList("ServiceLine").front());
    }
    SetDominantNpoc(npocTable_, episode);
    std::string& dominant = episode.GetOrAddItem("DominantServiceLine");
    if (!dominant.empty()) dominant.insert(0, kNacRequirements.dominantPrefix);
    MapDominantServiceLine(outputCodeTable_, episode);
    MapServiceLines(outputCodeTable_, episode);
  }
  episode.success = episode.errors.empty();
  spell.resultRecord = &episode;
  return true;
}

}  // namespace krv
