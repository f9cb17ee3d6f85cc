#ifndef KRV_RULES_CONDITION_EXPLAINER_H_
#define KRV_RULES_CONDITION_EXPLAINER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/data_record.h"
#include "rules/code_to_group_lookup.h"
#include "tables/code_tables.h"
#include "tables/rule.h"

namespace krv {

// One code that a condition looked at: its position (from 1, as the rule
// positions count), the code, its value in the condition's list (none when
// the list lacks it) and whether it is a qualifier code.
struct EvidenceCode {
  int64_t position = 0;
  std::string code;
  std::optional<int32_t> listValue;
  bool qualifier = false;
};

// What one condition saw in an episode, and why it held or failed: the
// reading of a rule condition that a person can check by hand.
struct ConditionEvidence {
  bool holds = false;
  std::string item;              // the item read ("DGVP" for kinds 2 and 3)
  bool present = false;          // whether the episode had it
  std::optional<std::string> value;  // a single text read (type-1 item, DGVP)
  std::vector<EvidenceCode> matched;  // the codes that made it hold (or counted)
  std::vector<EvidenceCode> seen;     // every code examined, in order
  std::optional<int64_t> sum;         // kinds 5 and 6
  std::optional<int64_t> levels;      // kinds 1 and 3: the levels reached
  std::optional<int64_t> gate;        // kinds 7 and 9: the gate position read
  bool errorAdded = false;            // the evaluation appended an error
  std::string why;                    // one sentence
};

// Explains a condition on an episode as it stands, reading only (no item is
// added, no error appended): call it right after the evaluation it explains,
// so that it sees what the evaluation saw. Its `holds` is the evaluation's
// result. `lookup` gives the qualifier lists and must be prepared;
// `listName` is the name of the condition's list (empty for none), for the
// sentence.
ConditionEvidence ExplainCondition(const CodeToGroupLookup& lookup, const Episode& episode,
                                   const RuleCondition& condition, std::string_view listName);

}  // namespace krv

#endif  // KRV_RULES_CONDITION_EXPLAINER_H_
