#ifndef KRV_TOOLS_KRV_GROUP_COVERAGE_COUNTS_H_
#define KRV_TOOLS_KRV_GROUP_COVERAGE_COUNTS_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace krv::group {

// What a workload reaches of a table set, counted from the explanation
// documents (CS_Explain) of its cases, each explained with every service line
// of its mode asked about, so that every trigger row of the mode is listed
// with its outcome for every grouped episode. Nothing of a document is kept:
// memory grows with the rows, rules and lists seen, never with the cases.
//
// Episode counts of a row (all of them count episodes):
//  - reached: the episode walked the row's key (it was grouped in its mode);
//  - triggerHeld, entryHeld: the row's trigger rule, its entry rule, held for
//    the episode, wherever the walk evaluated it (a rule that the walk did not
//    evaluate for an episode is not counted as held);
//  - tried: the walk came to the row's entry rule;
//  - assigned: the row gave its service line;
//  - shadowed: both its rules held but an earlier row or group of its key won.
// A rule counts the episodes for which it was evaluated and held; a list
// counts the evaluations of the conditions that name it (once per rule
// evaluated for an episode: the conditions of a rule are evaluated in order
// up to the first that fails) and those that held.
//
// Not thread-safe: each worker counts into its own, merged at the end; the
// totals do not depend on how the cases were shared out.
class CoverageCounts {
 public:
  struct Row {
    std::string mode, key, serviceLine, label, triggerRule, entryRule;
    uint64_t group = 0;
    uint64_t reached = 0, triggerHeld = 0, entryHeld = 0, tried = 0, assigned = 0, shadowed = 0;

    // "used", "shadowed" (never assigned, shadowed at least once), "never
    // held" (tried, never assigned) or "never reached".
    std::string_view Status() const;
  };
  struct Rule {
    int64_t line = 0;  // in RuleDefs, of its first condition; 0 when none was shown
    uint64_t evaluated = 0, held = 0;
  };
  struct List {
    uint64_t evaluated = 0, held = 0;
  };

  // Counts one case whose explanation is `document`. Episodes that were not
  // processed (the rows of a NAC spell after its first) count nowhere.
  void Add(const rapidjson::Value& document);
  // Cases that grouping would not group (see host::Case::notGrouped).
  void AddNotGrouped(uint64_t count) {
    cases_ += count;
    notGrouped_ += count;
  }
  void Merge(const CoverageCounts& other);

  uint64_t cases() const { return cases_; }
  uint64_t notGrouped() const { return notGrouped_; }
  uint64_t notExplained() const { return notExplained_; }
  uint64_t episodes() const { return episodes_; }
  uint64_t groupedEpisodes() const { return groupedEpisodes_; }
  // The modes of which some episode was grouped: only their rows are known.
  const std::set<std::string>& modes() const { return modes_; }
  // By line of TriggerAndRulesToHrg.csv.
  const std::map<int64_t, Row>& rows() const { return rows_; }
  // By name, every rule that a known row names.
  std::map<std::string, Rule> Rules() const;
  // By name, every list that a condition shown by the explanations names.
  std::map<std::string, List> Lists() const;
  // Evaluations of conditions whose list no explanation showed (counted in
  // no list).
  uint64_t ConditionsNotShown() const;

 private:
  struct Condition {
    bool shown = false;
    bool named = false;  // it names a list (not a True condition)
    std::string list;
    int64_t line = 0;
  };
  // A rule over all episodes: how often it held, failed at each condition,
  // and its conditions as far as the explanations showed them.
  struct RuleState {
    uint64_t held = 0;
    std::vector<uint64_t> failedAt;
    std::vector<Condition> conditions;
    bool allShown = false;  // a record of it holding showed every condition
  };
  // A rule within one episode.
  struct EpisodeRule {
    bool held = false;
    const rapidjson::Value* record = nullptr;
  };

  void AddEpisode(const rapidjson::Value& episode, std::string_view mode);
  void Learn(const rapidjson::Value& record);
  void Note(std::map<std::string, EpisodeRule, std::less<>>& seen, std::string_view rule, bool held,
            const rapidjson::Value* record);

  uint64_t cases_ = 0, notGrouped_ = 0, notExplained_ = 0, episodes_ = 0, groupedEpisodes_ = 0;
  std::set<std::string> modes_;
  std::map<int64_t, Row> rows_;
  std::map<std::string, RuleState, std::less<>> rules_;
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_COVERAGE_COUNTS_H_
