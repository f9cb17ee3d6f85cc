#include "rules/service_line_rule_set.h"

#include "tables/reference_data.h"

namespace krv {

bool ServiceLineRuleSet::SelectRules(const CodeToGroupLookup& lookup, const ReferenceData& referenceData,
                                     std::string_view mode, std::string_view variant) {
  lookup_ = &lookup;
  groups_ = nullptr;
  auto modeEntry = referenceData.triggerTable().find(mode);
  if (modeEntry == referenceData.triggerTable().end()) return false;
  auto selected = modeEntry->second.find(variant);
  if (selected == modeEntry->second.end()) return false;
  groups_ = &selected->second;
  return true;
}

bool ServiceLineRuleSet::AssignServiceLines(Episode& episode) const {
  if (lookup_ == nullptr || groups_ == nullptr) return false;
  // One view for the whole pass: it stays valid while "ServiceLine" grows.
  EpisodeView view(episode);
  for (const auto& [key, groups] : *groups_) {
    CodeToGroupLookup::Match match = lookup_->MatchTriggerGroups(view, groups);
    if (match.entry != nullptr) episode.GetOrAddItemList("ServiceLine").push_back(match.entry->serviceLine);
  }
  return !episode.GetOrAddItemList("ServiceLine").empty();
}

}  // namespace krv
