/*
 * Supplies the preparation steps that a mode's Prepare strings together: a guard against a second
 * run, the validator, the rule context, the procedure hierarchy, the trigger rules, the ranking
 * lists and the field names. A missing validation list costs a warning and the preparation goes
 * on, while the later lookups return false so that the caller can stop. Findings go to the
 * diagnostics when there are any; the outcome is the same without them.
 */
#include "grouping/mode_processor.h"

#include "grouping/service_line_dominance.h"
#include "tables/diagnostics.h"
#include "tables/reference_data.h"

namespace krv {

// The flag is set on entry, before any step has run, so a preparation that fails later also uses
// up the one attempt. It is a plain check and set, which relies on Prepare running alone.
bool ModeProcessor::BeginPreparation(Diagnostics* diagnostics) {
  if (!preparationBegun_) {
    preparationBegun_ = true;
    return true;
  }
  if (diagnostics != nullptr) {
    diagnostics->Report(Severity::kError, {}, 0,
                        std::string(GetName()) + " mode is prepared once: another load prepares new modes");
  }
  return false;
}

namespace {

std::vector<std::string> Names(std::span<const std::string_view> fields) {
  return {fields.begin(), fields.end()};
}

}  // namespace

// Copies the names into strings the mode owns. The input spell list is left empty, as nothing is
// taken from the requirements for it.
void ModeProcessor::TakeFieldLists(const ModeRequirements& requirements) {
  inputSpellFields_.clear();
  inputEpisodeFields_ = Names(requirements.inputEpisodeFields);
  outputSpellFields_ = Names(requirements.outputSpellFields);
  outputEpisodeFields_ = Names(requirements.outputEpisodeFields);
}

void ModeProcessor::ReportStep(Diagnostics* diagnostics, int step, std::string_view what) const {
  if (diagnostics == nullptr) return;
  std::string message = std::string(GetName()) + " mode preparation failed at step " +
                        std::to_string(step) + ": " + std::string(what);
  diagnostics->Report(Severity::kError, {}, 0, message);
}

void ModeProcessor::BuildValidator(const ReferenceData& referenceData, const ModeRequirements& requirements,
                                   Diagnostics* diagnostics) {
  validator_ = std::make_unique<EpisodeValidator>(referenceData);
  for (const ValidationRuleSpec& rule : requirements.validationRules) {
    // AddRule stands left of the && so that it runs with null diagnostics too; only the warning
    // depends on them.
    if (!validator_->AddRule(rule.list, rule.optional, rule.field) && diagnostics != nullptr) {
      diagnostics->Report(Severity::kWarning, ReferenceData::kValidationListsFile, 0,
                          std::string(GetName()) + " mode: validation list \"" + std::string(rule.list) +
                              "\" is missing, so \"" + std::string(rule.field) + "\" is not checked");
    }
  }
}

bool ModeProcessor::PrepareRuleContext(const ReferenceData& referenceData, Diagnostics* diagnostics) {
  if (!ruleContext_.Prepare(referenceData)) {
    // Prepare tells only that it failed, so the name is worked out here: the approach list if that
    // is absent, otherwise the site list. With both missing, the message names the approach list
    // alone.
    const std::string_view missing = referenceData.FindList(CodeToGroupLookup::kApproachList) == nullptr
                                         ? CodeToGroupLookup::kApproachList
                                         : CodeToGroupLookup::kSiteList;
    ReportStep(diagnostics, 2, "named list \"" + std::string(missing) + "\" is missing");
    return false;
  }
  return true;
}

bool ModeProcessor::PrepareProcedureHierarchy(const ReferenceData& referenceData, Diagnostics* diagnostics) {
  if (!procedureHierarchy_.Prepare(referenceData)) {
    ReportStep(diagnostics, 3, "named list \"" + std::string(ProcedureHierarchy::kRankingList) + "\" is missing");
    return false;
  }
  return true;
}

// Needs ruleContext_ prepared first, since the selection is made with it.
bool ModeProcessor::SelectServiceLineRules(const ReferenceData& referenceData,
                                           const ModeRequirements& requirements, Diagnostics* diagnostics) {
  const std::string mode = requirements.name;
  if (!serviceLineRules_.SelectRules(ruleContext_, referenceData, mode, requirements.triggerVariant)) {
    // Looked up again just for the message, to tell an unknown mode from a known mode that lacks
    // the variant.
    bool hasMode = referenceData.triggerTable().contains(mode);
    ReportStep(diagnostics, 4,
               hasMode ? "the trigger rules of mode \"" + mode + "\" have no variant \"" +
                             std::string(requirements.triggerVariant) + "\""
                       : "the trigger rules have no mode \"" + mode + "\"");
    return false;
  }
  // Paid here, once per load. Should the engine not take the selection, the
  // plain walk groups exactly the same.
  if (useRuleIndex_) serviceLineRules_.BuildIndex(referenceData.ruleListIndex());
  return true;
}

// The caller passes the step number because one helper serves several lists: APC uses it as step 5
// for episodes and step 6 for the spell.
bool ModeProcessor::PrepareRankingList(const ReferenceData& referenceData, int step,
                                       std::string_view list, const CodeValueMap** ranking,
                                       Diagnostics* diagnostics) {
  if (PrepareRanking(referenceData, list, ranking)) return true;
  ReportStep(diagnostics, step, "named list \"" + std::string(list) + "\" is missing");
  return false;
}

}  // namespace krv
