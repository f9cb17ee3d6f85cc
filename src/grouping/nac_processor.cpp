/*
 * Groups a spell by its first episode alone. Preparation runs the shared steps in order and takes
 * the two mapping tables and the field lists only once they have all succeeded. Grouping edits the
 * episode's items in place, so each step reads what the one before it left.
 */
#include "grouping/nac_processor.h"

#include "grouping/grouping_observer.h"
#include "grouping/service_line_dominance.h"
#include "record/message_table.h"
#include "tables/reference_data.h"

namespace krv {

bool NacProcessor::Prepare(const ReferenceData& referenceData, Diagnostics* diagnostics) {
  if (!BeginPreparation(diagnostics)) return false;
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
  TakeFieldLists(kNacRequirements);
  return true;
}

// PROCODET is checked whatever the validator answered, so one pass can report errors from both. An
// absent PROCODET is added empty by the lookup and fails like a blank one.
bool NacProcessor::ValidateEpisode(Episode& episode) const {
  bool ok = validator_ == nullptr || validator_->Validate(episode);
  if (episode.GetOrAddItem("PROCODET").empty()) {
    episode.AddError(ErrorRecord::WithSection("PROCODET", "", MessageId::kIsBlank, ErrorSection::kEpisode));
    ok = false;
  }
  return ok;
}

// The observer only looks: every step runs exactly as without it.
bool NacProcessor::GroupObserved(Spell& spell, GroupingObserver* observer) const {
  if (spell.episodes.empty()) return false;
  Episode& episode = spell.episodes.front();
  if (observer != nullptr) observer->EpisodeStarted(episode, 0);
  const size_t errorsBefore = episode.errors.size();
  const bool passed = ValidateEpisode(episode);
  if (observer != nullptr) observer->EpisodeChecked(episode, validator_.get(), passed, errorsBefore);
  if (passed) {
    procedureHierarchy_.DeriveDgvp(episode);
    if (observer != nullptr) observer->DgvpDerived(episode, procedureHierarchy_.hierarchy());
    // Only a successful assignment picks the dominant service line; otherwise
    // any value the request gave stays.
    if (serviceLineRules_.AssignServiceLines(episode, observer)) {
      // Must run before MapServiceLines, whose sort can bring another entry to the front.
      episode.SetItem(ResponseMember::kDominantServiceLine,
                      episode.GetOrAddItemList(ResponseMember::kServiceLine).front());
    }
    if (observer != nullptr) observer->DominantChosen(episode, nullptr);
    // The NPOC lookup needs the bare service line, so it precedes the prefix. For "X1", the NPOC
    // is looked up under "X1" and the output code under "NCBX1", which stays as the value if the
    // table lacks it.
    SetDominantNpoc(npocTable_, episode);
    std::string& dominant = episode.GetOrAddItem(ResponseMember::kDominantServiceLine);
    if (!dominant.empty()) dominant.insert(0, kNacRequirements.dominantPrefix);
    MapDominantServiceLine(outputCodeTable_, episode);
    if (observer != nullptr) observer->DominantMapped(episode, npocTable_, outputCodeTable_);
    MapServiceLines(outputCodeTable_, episode);
    if (observer != nullptr) observer->ServiceLinesMapped(episode, outputCodeTable_);
  }
  // Errors the episode carried before grouping count too, so passing validation alone does not
  // guarantee success.
  episode.success = episode.errors.empty();
  spell.resultRecord = &episode;
  return true;
}

}  // namespace krv
