#include "rules/service_line_rule_set.h"

#include "tables/reference_data.h"

namespace krv {

bool ServiceLineRuleSet::SelectRules(const CodeToGroupLookup& lookup, const ReferenceData& referenceData,
                                     std::string_view mode, std::string_view variant) {
  if (engine_.prepared()) return false;  // the engine was compiled from the selection
  lookup_ = &lookup;
  groups_ = nullptr;
  auto modeEntry = referenceData.triggerTable().find(mode);
  if (modeEntry == referenceData.triggerTable().end()) return false;
  auto selected = modeEntry->second.find(variant);
  if (selected == modeEntry->second.end()) return false;
  groups_ = &selected->second;
  return true;
}

bool ServiceLineRuleSet::BuildIndex(const CodeListIndex& index) {
  return lookup_ != nullptr && groups_ != nullptr && engine_.Prepare(*lookup_, *groups_, index);
}

bool ServiceLineRuleSet::AssignServiceLines(Episode& episode) const {
  if (lookup_ == nullptr || groups_ == nullptr) return false;
  if (engine_.prepared()) {
    engine_.AppendServiceLines(episode);
    return !episode.GetOrAddItemList("ServiceLine").empty();
  }
  // The plain walk, the reference that the indexed engine reproduces.
  // One view for the whole pass: it stays valid while "ServiceLine" grows.
  EpisodeView view(episode);
  for (const auto& [key, groups] : *groups_) {
    CodeToGroupLookup::Match match = lookup_->MatchTriggerGroups(view, groups);
    if (match.entry != nullptr) episode.GetOrAddItemList("ServiceLine").push_back(match.entry->serviceLine);
  }
  return !episode.GetOrAddItemList("ServiceLine").empty();
}

namespace {

// Conditions are joined by "and", stopping at the first that fails: if the second of three fails,
// the observer sees indexes 0 and 1, then RuleFinished(false). A null rule fails with no condition
// reported; a rule without conditions holds.
bool ObservedRule(const CodeToGroupLookup& lookup, EpisodeView& view, const Rule* rule,
                  RuleObserver& observer) {
  bool holds = rule != nullptr;
  if (holds) {
    for (size_t i = 0; i < rule->conditions.size(); ++i) {
      holds = lookup.EvaluateCondition(view, rule->conditions[i]);
      observer.ConditionEvaluated(rule->conditions[i], i, holds, view.episode());
      if (!holds) break;
    }
  }
  observer.RuleFinished(holds);
  return holds;
}

}  // namespace

bool ServiceLineRuleSet::AssignServiceLines(Episode& episode, RuleObserver* observer) const {
  if (observer == nullptr) return AssignServiceLines(episode);
  if (lookup_ == nullptr || groups_ == nullptr) return false;
  observer->AssignmentStarted(*lookup_, episode);
  EpisodeView view(episode);
  for (const auto& [key, groups] : *groups_) {
    observer->KeyStarted(key, groups);
    const TriggerGroup* matchedGroup = nullptr;
    const TriggerEntry* matchedEntry = nullptr;
    // A trigger that holds does not settle the key: when none of its entries match, the next group
    // is tried. The break below leaves only the entry loop, so the test on matchedEntry is what
    // ends this one.
    for (size_t g = 0; g < groups.size() && matchedEntry == nullptr; ++g) {
      const TriggerGroup& group = groups[g];
      observer->RuleStarted(RuleObserver::RuleRole::kTrigger, group, g, nullptr);
      if (!ObservedRule(*lookup_, view, group.triggerRule, *observer)) continue;
      for (const TriggerEntry& entry : group.entries) {
        observer->RuleStarted(RuleObserver::RuleRole::kEntry, group, g, &entry);
        if (ObservedRule(*lookup_, view, entry.entryRule, *observer)) {
          matchedGroup = &group;
          matchedEntry = &entry;
          break;
        }
      }
    }
    // Both pointers are null when nothing matched. The call comes before the append, so the
    // episode does not yet show this key's service line.
    observer->KeyFinished(matchedGroup, matchedEntry);
    if (matchedEntry != nullptr) episode.GetOrAddItemList("ServiceLine").push_back(matchedEntry->serviceLine);
  }
  return !episode.GetOrAddItemList("ServiceLine").empty();
}

}  // namespace krv
