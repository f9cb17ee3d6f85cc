#ifndef KRV_GROUPING_GROUPING_MODE_H_
#define KRV_GROUPING_GROUPING_MODE_H_

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grouping/episode_validator.h"
#include "grouping/mode_processor.h"
#include "grouping/mode_requirements.h"
#include "tables/code_tables.h"
#include "rules/code_to_group_lookup.h"
#include "rules/procedure_hierarchy.h"
#include "rules/service_line_rule_set.h"

namespace krv {

// What the two modes share: the validator, the rule engine, the tables they
// point into and the field lists, with the preparation steps they have in
// common. Every pointer into the reference data is dropped when a preparation
// starts (and by Reset), so that a mode whose preparation stopped early never
// reads a table that a later load emptied.
class GroupingMode : public IModeProcessor {
 public:
  const std::vector<std::string>& GetOutputSpellFields() const override { return outputSpellFields_; }
  const std::vector<std::string>& GetOutputEpisodeFields() const override { return outputEpisodeFields_; }
  const std::vector<std::string>& GetInputSpellFields() const override { return inputSpellFields_; }
  const std::vector<std::string>& GetInputEpisodeFields() const override { return inputEpisodeFields_; }

  // Drops the validator and every pointer into the reference data; the field
  // lists stay.
  virtual void Reset();

 protected:
  // Steps 1 to 4 of a preparation: validator, qualifier lists, "ProcHier",
  // trigger rules of this mode, all as `requirements` name them. False at the
  // first failing step, reported.
  bool PrepareRuleEngine(const ReferenceData& referenceData, const ModeRequirements& requirements,
                         Diagnostics* diagnostics);
  // A ranking list step; false and reported when the list is missing.
  bool PrepareRankingStep(const ReferenceData& referenceData, int step, std::string_view list,
                          const CodeValueMap** ranking, Diagnostics* diagnostics);
  void ReportStep(Diagnostics* diagnostics, int step, std::string_view what) const;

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
};

}  // namespace krv

#endif  // KRV_GROUPING_GROUPING_MODE_H_
