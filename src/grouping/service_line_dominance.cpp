/*
 * Chooses the dominant service line of an episode or spell by rank, and translates service lines
 * through the NPOC and output code tables. Results travel between the steps only as items of the
 * record. Ranking has to come before the output mapping, which overwrites the codes the ranking
 * looks up and reorders the list that settles ties.
 */
#include "grouping/service_line_dominance.h"

#include <algorithm>

#include "grouping/mode_requirements.h"
#include "tables/reference_data.h"

namespace krv {

namespace {

// Walks `serviceLines` keeping the first entry of the highest rank above
// `*best`; returns it, or null.
const std::string* BestRanked(const CodeValueMap& ranking, const std::vector<std::string>& serviceLines,
                              int64_t* best) {
  // The strict comparison lets the earlier entry win a tie: from a best of -1, ranks 3, 7, 7
  // choose the second entry. The result points into `serviceLines`, so it must be used before that
  // list changes.
  const std::string* chosen = nullptr;
  for (const std::string& serviceLine : serviceLines) {
    auto it = ranking.find(serviceLine);
    if (it != ranking.end() && it->value > *best) {
      *best = it->value;
      chosen = &serviceLine;
    }
  }
  return chosen;
}

}  // namespace

bool PrepareRanking(const ReferenceData& referenceData, std::string_view name,
                    const CodeValueMap** ranking) {
  *ranking = referenceData.FindList(name);
  return *ranking != nullptr;
}

bool ChooseEpisodeDominant(const CodeValueMap* ranking, Episode& episode) {
  if (ranking == nullptr) return false;
  int64_t best = -1;
  const std::string* chosen =
      BestRanked(*ranking, episode.GetOrAddItemList(ResponseMember::kServiceLine), &best);
  if (chosen != nullptr) episode.SetItem(ResponseMember::kDominantServiceLine, *chosen);
  return best >= 0;
}

bool ChooseSpellDominant(const CodeValueMap* ranking, Spell& spell) {
  if (ranking == nullptr) return false;
  int64_t best = -1;
  const std::string* chosen = nullptr;
  for (const Episode& episode : spell.episodes) {
    const std::vector<std::string>* serviceLines = episode.FindItemList(ResponseMember::kServiceLine);
    if (serviceLines == nullptr) continue;
    // `best` carries over between episodes, so a later one replaces the choice only with a higher
    // rank. If the first episode peaks at 4 and the second at 4 as well, the first keeps it; a 6
    // would take over.
    if (const std::string* better = BestRanked(*ranking, *serviceLines, &best)) chosen = better;
  }
  if (chosen != nullptr) spell.SetItem(ResponseMember::kDominantServiceLine, *chosen);
  return best >= 0;
}

// True means only that the table was there. A service line it does not hold leaves any earlier
// "DominantNpoc" untouched.
bool SetDominantNpoc(const CodeMap* npocTable, DataRecord& record) {
  if (npocTable == nullptr) return false;
  const std::string& dominant = record.GetOrAddItem(ResponseMember::kDominantServiceLine);
  auto it = npocTable->find(dominant);
  if (it != npocTable->end()) record.SetItem(ResponseMember::kDominantNpoc, it->second);
  return true;
}

bool MapDominantServiceLine(const CodeMap* outputCodeTable, DataRecord& record) {
  if (outputCodeTable == nullptr) return false;
  std::string& dominant = record.GetOrAddItem(ResponseMember::kDominantServiceLine);
  auto it = outputCodeTable->find(dominant);
  // The reference writes straight into the record's item. The lookup happens once, so an output
  // code that is itself a key is not mapped again.
  if (it != outputCodeTable->end()) dominant = it->second;
  return true;
}

bool MapServiceLines(const CodeMap* outputCodeTable, Episode& episode) {
  if (outputCodeTable == nullptr) return false;
  std::vector<std::string>& serviceLines = episode.GetOrAddItemList(ResponseMember::kServiceLine);
  for (std::string& serviceLine : serviceLines) {
    auto it = outputCodeTable->find(serviceLine);
    if (it != outputCodeTable->end()) serviceLine = it->second;
  }
  // std::string compares with char_traits<char>, that is by unsigned bytes.
  std::sort(serviceLines.begin(), serviceLines.end());
  return true;
}

}  // namespace krv
