#ifndef KRV_PLUGIN_EXPLANATION_RECORDER_H_
#define KRV_PLUGIN_EXPLANATION_RECORDER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "grouping/grouping_observer.h"
#include "plugin/list_name_index.h"
#include "rules/condition_explainer.h"
#include "plugin/sink_writer.h"
#include "tables/reference_data.h"

namespace krv {

// Explanations are written straight into the host's buffer, as responses are.
using ExplanationWriter = SinkWriter;

// Which service lines the caller asked "why not?" about: none, a list, or
// every service line of the mode's trigger rows.
struct WhyNotRequest {
  bool all = false;
  std::vector<std::string> serviceLines;
  bool empty() const { return !all && serviceLines.empty(); }
};

// Records what one Group call did, step by step, as it happens, and writes it
// as the explanation members of the explain document. It keeps the full
// reading of the rules that matched, and of the rules that failed only the
// first failing condition, and only for the service lines asked about.
//
// It refers into the prepared set the mode belongs to (its rules, trigger
// rows and list names): Write must run while the caller still holds that set.
// One recorder belongs to one call on one thread.
class ExplanationRecorder final : public GroupingObserver {
 public:
  // `listNames` names the lists that the rules' conditions point into; it
  // must stay valid while the recorder is used.
  ExplanationRecorder(std::string_view mode, WhyNotRequest whyNot, const ListNameIndex& listNames);

  // GroupingObserver
  void SpellChecked(const Spell& spell) override;
  void EpisodeStarted(const Episode& episode, size_t index) override;
  void EpisodeChecked(const Episode& episode, const EpisodeValidator* validator, bool passed,
                      size_t errorsBefore) override;
  void DgvpDerived(const Episode& episode, const CodeValueMap* hierarchy) override;
  void DominantChosen(const DataRecord& record, const CodeValueMap* ranking) override;
  void DominantMapped(const DataRecord& record, const CodeMap* npocTable, const CodeMap* outputCodeTable) override;
  void ServiceLinesMapped(const Episode& episode, const CodeMap* outputCodeTable) override;
  // RuleObserver
  void AssignmentStarted(const CodeToGroupLookup& lookup, const Episode& episode) override;
  void KeyStarted(std::string_view key, const std::vector<TriggerGroup>& groups) override;
  void RuleStarted(RuleRole role, const TriggerGroup& group, size_t groupIndex, const TriggerEntry* entry) override;
  void ConditionEvaluated(const RuleCondition& condition, size_t index, bool holds, const Episode& episode) override;
  void RuleFinished(bool holds) override;
  void KeyFinished(const TriggerGroup* group, const TriggerEntry* entry) override;

  // Faults of the explanation itself (never expected), for "Problems".
  const std::vector<std::string>& problems() const { return problems_; }

  // Writes "Episodes" (one per episode of `spell`) and, for APC, "Spell".
  void Write(const Spell& spell, ExplanationWriter& writer) const;

 private:
  struct ConditionRecord {
    const RuleCondition* condition = nullptr;
    size_t index = 0;
    bool holds = false;
    ConditionEvidence evidence;
  };
  struct RuleRecord {
    const Rule* rule = nullptr;
    bool evaluated = false;
    bool holds = false;
    std::vector<ConditionRecord> conditions;  // all when it held, else the failing one
  };
  // An attempt kept for a why-not row (`wanted`), or the last one, which
  // may be the one that matched.
  struct EntryAttempt {
    const TriggerEntry* entry = nullptr;
    bool wanted = false;
    RuleRecord rule;
  };
  struct GroupAttempt {
    size_t groupIndex = 0;
    bool wanted = false;
    RuleRecord trigger;
    std::vector<EntryAttempt> entries;
  };
  struct KeyRecord {
    std::string key;
    const std::vector<TriggerGroup>* groups = nullptr;
    size_t groupsTried = 0;
    std::vector<GroupAttempt> attempts;
    const TriggerGroup* group = nullptr;
    const TriggerEntry* entry = nullptr;
  };
  struct Candidate {
    size_t episode = 0;
    int64_t position = 0;
    std::string serviceLine;
    std::optional<int32_t> rank;
  };
  struct DominanceRecord {
    bool chosen = false;        // the step ran
    bool ranked = false;        // by a ranking (APC) rather than first assigned (NAC)
    std::vector<Candidate> candidates;
    std::optional<std::string> before;  // "DominantServiceLine" before the step
    std::string serviceLine;            // after the step, before mapping
    bool mapped = false;
    std::optional<std::string> npoc;        // the NPoC code found
    std::string outputKey;                  // the text looked up for the output code
    std::optional<std::string> outputCode;  // the output code found
    std::string finalServiceLine;
    std::optional<std::string> finalNpoc;
  };
  struct CheckRecord {
    std::string field, list;
    bool optional = false;
    FieldType type = FieldType::kNone;
    bool present = false;
    std::vector<std::string> values;
    std::vector<size_t> invalid;  // indexes into values
  };
  struct EpisodeRecord {
    bool started = false;
    std::optional<std::string> id;
    bool checked = false, passed = false;
    std::vector<CheckRecord> checks;
    std::vector<ErrorRecord> spellErrors, checkErrors;
    bool dgvpDerived = false;
    std::vector<Candidate> procedures;  // rank = "ProcHier" value
    std::optional<int64_t> dgvpChosen;
    std::string dgvp;
    std::vector<std::string> given;  // "ServiceLine" before the rules
    bool hadGiven = false;
    const CodeToGroupLookup* lookup = nullptr;
    size_t keysWalked = 0;
    std::vector<KeyRecord> keys;  // without why-not lines, only those that gave a line
    DominanceRecord dominance;
    bool linesMapped = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> lineCodes;
    std::vector<std::string> finalLines;
  };

  EpisodeRecord& Current() { return episodes_[current_]; }
  bool Wants(std::string_view serviceLine) const;
  bool Wanted(const TriggerGroup& group) const;
  DominanceRecord& DominanceOf(const DataRecord& record);

  void WriteEpisode(const EpisodeRecord& episode, size_t index, ExplanationWriter& w) const;
  void WriteValidation(const EpisodeRecord& episode, ExplanationWriter& w) const;
  void WriteDgvp(const EpisodeRecord& episode, ExplanationWriter& w) const;
  void WriteKeys(const EpisodeRecord& episode, ExplanationWriter& w) const;
  void WriteWhyNot(const EpisodeRecord& episode, ExplanationWriter& w) const;
  void WriteDominance(const DominanceRecord& dominance, bool spell, ExplanationWriter& w) const;
  void WriteRule(const RuleRecord& rule, ExplanationWriter& w) const;
  void WriteCondition(const ConditionRecord& condition, ExplanationWriter& w) const;
  // The name of a condition's list, empty for none.
  std::string_view ListName(const CodeValueMap* list) const { return listNames_.NameOf(list); }

  std::string mode_;
  WhyNotRequest whyNot_;
  // The lines of whyNot_'s list, looked up once per trigger row evaluated.
  std::unordered_set<std::string_view> wanted_;
  std::string noRowNote_;
  std::vector<EpisodeRecord> episodes_;
  size_t current_ = 0;
  const Spell* spell_ = nullptr;
  const Episode* currentEpisode_ = nullptr;
  bool spellPhase_ = false;  // the spell's own steps have begun
  DominanceRecord spellDominance_;
  // The rule being evaluated.
  RuleRecord* rule_ = nullptr;
  bool ruleWanted_ = false;
  const Episode* ruleEpisode_ = nullptr;  // the episode the rule is evaluated on
  // The conditions of the rule being evaluated, read when it ends for the
  // ones it keeps; one buffer for every rule.
  struct EvaluatedCondition {
    const RuleCondition* condition;
    size_t index;
    bool holds;
  };
  std::vector<EvaluatedCondition> evaluated_;
  std::vector<std::string> problems_;
  const ListNameIndex& listNames_;
};

}  // namespace krv

#endif  // KRV_PLUGIN_EXPLANATION_RECORDER_H_
