#ifndef KRV_RULES_PROCEDURE_HIERARCHY_H_
#define KRV_RULES_PROCEDURE_HIERARCHY_H_

#include <string_view>

#include "record/data_record.h"
#include "tables/code_value_map.h"

namespace krv {

class ReferenceData;

// Derives an episode's dominant procedure "DGVP" from the ranking list
// "ProcHier" (a higher value ranks higher). It keeps a pointer to the list,
// valid as long as the list is (for the reference data's list: until its next
// load; Prepare must run again after it).
class ProcedureHierarchy {
 public:
  static constexpr std::string_view kRankingList = "ProcHier";

  // Looks up the named list "ProcHier" and prepares with it.
  bool Prepare(const ReferenceData& referenceData);
  // Takes `ranking` as the list; false when it is null.
  bool Prepare(const CodeValueMap* ranking);
  void Reset() { hierarchy_ = nullptr; }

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
