#ifndef KRV_GROUPING_MODE_PROCESSOR_H_
#define KRV_GROUPING_MODE_PROCESSOR_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grouping/episode_validator.h"
#include "grouping/imode_processor.h"
#include "grouping/mode_requirements.h"
#include "tables/code_tables.h"
#include "rules/code_to_group_lookup.h"
#include "rules/procedure_hierarchy.h"
#include "rules/service_line_rule_set.h"

namespace krv {

// What the two modes share: the validator, `ruleContext`, the service-line
// rules and procedure hierarchy, the tables they point into and the field
// lists, with the preparation steps they have in common.
//
// A mode is prepared once, on the reference data it is built beside: the
// pointers it takes into those tables are valid for the whole life of the
// prepared set that owns both the tables and the mode, and no later load
// ever changes them (another load builds another set with modes of its own).
// A mode whose preparation stopped early keeps what its earlier steps took.
class ModeProcessor : public IModeProcessor {
 public:
  const std::vector<std::string>& GetOutputSpellFields() const override { return outputSpellFields_; }
  const std::vector<std::string>& GetOutputEpisodeFields() const override { return outputEpisodeFields_; }
  const std::vector<std::string>& GetInputSpellFields() const override { return inputSpellFields_; }
  const std::vector<std::string>& GetInputEpisodeFields() const override { return inputEpisodeFields_; }

  // The four field lists, which only a successful preparation sets. A mode
  // built to replace another starts from the lists of the one it replaces
  // (SetFieldLists, before Prepare), so that after a failed preparation the
  // lists are those of the last good one.
  struct FieldLists {
    std::vector<std::string> inputSpell;
    std::vector<std::string> inputEpisode;
    std::vector<std::string> outputSpell;
    std::vector<std::string> outputEpisode;
  };
  FieldLists GetFieldLists() const {
    return {inputSpellFields_, inputEpisodeFields_, outputSpellFields_, outputEpisodeFields_};
  }
  void SetFieldLists(FieldLists lists) {
    inputSpellFields_ = std::move(lists.inputSpell);
    inputEpisodeFields_ = std::move(lists.inputEpisode);
    outputSpellFields_ = std::move(lists.outputSpell);
    outputEpisodeFields_ = std::move(lists.outputEpisode);
  }

  // Which rule engine Prepare sets up (set before it): the indexed one (the
  // default), or the plain walk that it reproduces, for comparison.
  void UseRuleIndex(bool use) { useRuleIndex_ = use; }

 protected:
  // The steps of a preparation, in the order the modes run them. Each step
  // that can fail returns false and reports which step failed and why.
  //
  // First of all: false, and reported, when this mode was prepared before,
  // so that no pointer it holds is ever replaced while other threads group.
  bool BeginPreparation(Diagnostics* diagnostics);
  // Step 1: the validator, from `requirements`; a missing validation list is
  // a warning.
  void BuildValidator(const ReferenceData& referenceData, const ModeRequirements& requirements,
                      Diagnostics* diagnostics);
  // Step 2: `ruleContext` with its qualifier lists.
  bool PrepareRuleContext(const ReferenceData& referenceData, Diagnostics* diagnostics);
  // Step 3: the procedure hierarchy with its ranking list.
  bool PrepareProcedureHierarchy(const ReferenceData& referenceData, Diagnostics* diagnostics);
  // Step 4: binds the service-line rules to `ruleContext` and selects this
  // mode's trigger rules.
  bool SelectServiceLineRules(const ReferenceData& referenceData, const ModeRequirements& requirements,
                              Diagnostics* diagnostics);
  // Steps 5 and on: a ranking list of the dominance choice.
  bool PrepareRankingList(const ReferenceData& referenceData, int step, std::string_view list,
                          const CodeValueMap** ranking, Diagnostics* diagnostics);
  void ReportStep(Diagnostics* diagnostics, int step, std::string_view what) const;
  // The last step of a successful preparation: the field lists of
  // `requirements`.
  void TakeFieldLists(const ModeRequirements& requirements);

  std::unique_ptr<EpisodeValidator> validator_;
  CodeToGroupLookup ruleContext_;
  ServiceLineRuleSet serviceLineRules_;
  ProcedureHierarchy procedureHierarchy_;
  const CodeMap* npocTable_ = nullptr;
  const CodeMap* outputCodeTable_ = nullptr;
  std::vector<std::string> outputEpisodeFields_;
  std::vector<std::string> outputSpellFields_;
  std::vector<std::string> inputEpisodeFields_;
  std::vector<std::string> inputSpellFields_;
  bool useRuleIndex_ = true;
  bool preparationBegun_ = false;
};

}  // namespace krv

#endif  // KRV_GROUPING_MODE_PROCESSOR_H_
