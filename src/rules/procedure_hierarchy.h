#ifndef KRV_RULES_PROCEDURE_HIERARCHY_H_
#define KRV_RULES_PROCEDURE_HIERARCHY_H_

#include <string_view>

#include "record/data_record.h"
#include "tables/code_value_map.h"

namespace krv {

class ReferenceData;

// Derives an episode's dominant procedure "DGVP" from the ranking list
// "ProcHier" (a higher value ranks higher). It keeps a pointer to the list,
// which must outlive it (a mode's hierarchy points into the reference data
// of the prepared set that owns both). Prepared once; after that, DeriveDgvp
// may run on many threads at once, each on its own episode.
class ProcedureHierarchy {
 public:
  static constexpr std::string_view kRankingList = "ProcHier";

  // Looks up the named list "ProcHier" and prepares with it.
  bool Prepare(const ReferenceData& referenceData);
  // Takes `ranking` as the list; false when it is null.
  bool Prepare(const CodeValueMap* ranking);

  // Sets "DGVP" to the first procedure code with the highest value above -1;
  // keeps the text it had when none ranks. Adds "Procedure" and "DGVP" empty
  // when absent. False, touching nothing, when not prepared.
  bool DeriveDgvp(Episode& episode) const;

  // The ranking list, null when not prepared.
  const CodeValueMap* hierarchy() const { return hierarchy_; }

 private:
  const CodeValueMap* hierarchy_ = nullptr;
};

}  // namespace krv

#endif  // KRV_RULES_PROCEDURE_HIERARCHY_H_
