/*
 * Picks an episode's dominant procedure in one pass over its codes, ranking each by the borrowed
 * list that Prepare must set first.
 */
#include "rules/procedure_hierarchy.h"

#include "tables/code_tables.h"
#include "tables/reference_data.h"

namespace krv {

bool ProcedureHierarchy::Prepare(const ReferenceData& referenceData) {
  return Prepare(referenceData.FindList(kRankingList));
}

bool ProcedureHierarchy::Prepare(const CodeValueMap* ranking) {
  // Stored even when null, so a failed Prepare also drops an earlier list.
  hierarchy_ = ranking;
  return hierarchy_ != nullptr;
}

bool ProcedureHierarchy::DeriveDgvp(Episode& episode) const {
  if (hierarchy_ == nullptr) return false;
  const std::vector<std::string>& procedures = episode.GetOrAddItemList("Procedure");
  std::string& dgvp = episode.GetOrAddItem("DGVP");
  int64_t best = -1;
  const std::string* chosen = nullptr;
  for (const std::string& code : procedures) {
    const int32_t* value = FindValue(hierarchy_, code);
    // Strictly greater, so the earlier code wins a tie: values 5, 9, 9 choose the second.
    if (value != nullptr && *value > best) {
      best = *value;
      chosen = &code;
    }
  }
  if (chosen != nullptr) dgvp = *chosen;
  return true;
}

}  // namespace krv
