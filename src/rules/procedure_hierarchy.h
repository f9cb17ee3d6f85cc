#ifndef KRV_RULES_PROCEDURE_HIERARCHY_H_
#define KRV_RULES_PROCEDURE_HIERARCHY_H_

#include "record/data_record.h"
#include "tables/code_tables.h"

namespace krv {

class ReferenceData;

// Derives an episode's dominant procedure "DGVP" from the ranking list
// "ProcHier" (a higher value ranks higher). The list pointer stays valid until
// the next load of the reference data; Prepare must run again after it.
class ProcedureHierarchy {
 public:
  // False when "ProcHier" is missing.
  bool Prepare(const ReferenceData& referenceData);
  void Reset() { hierarchy_ = nullptr; }

  // Sets "DGVP" to the first procedure code with the highest value above -1;
  // keeps the text it had when none ranks. Adds "Procedure" and "DGVP" empty
  // when absent. False, touching nothing, when not prepared.
  bool DeriveDgvp(Episode& episode) const;

 private:
  const CodeValueMap* hierarchy_ = nullptr;
};

}  // namespace krv

#endif  // KRV_RULES_PROCEDURE_HIERARCHY_H_
