#ifndef KRV_GROUPING_EPISODE_VALIDATOR_H_
#define KRV_GROUPING_EPISODE_VALIDATOR_H_

#include <string>
#include <string_view>
#include <vector>

#include "record/data_record.h"
#include "record/field_types.h"
#include "tables/code_set.h"

namespace krv {

class ReferenceData;

// One data item tied to one validation list. `codeList` points into the
// reference data the validator was built on, valid as long as that lives.
struct ValidationRule {
  std::string fieldName;
  std::string listName;
  const CodeSet* codeList = nullptr;
  bool optional = false;
  FieldType fieldType = FieldType::kNone;
};

// Checks episodes against validation lists, rule by rule; every problem is an
// error appended to the episode. Built once per preparation of a mode; after
// that, Validate may run on many threads at once (each with its own episode).
class EpisodeValidator {
 public:
  explicit EpisodeValidator(const ReferenceData& referenceData) : referenceData_(referenceData) {}

  // Adds a rule for `fieldName` checked against the validation list
  // `listName`; false (and no rule) when the list is missing.
  bool AddRule(std::string_view listName, bool optional, std::string_view fieldName);

  // True when no rule found a problem. Every rule runs.
  bool Validate(Episode& episode) const;

  // The rules in the order they run (explanations list them).
  const std::vector<ValidationRule>& rules() const { return rules_; }

 private:
  void ValidateText(Episode& episode, const ValidationRule& rule, bool* ok) const;
  void ValidateList(Episode& episode, const ValidationRule& rule, bool* ok) const;

  const ReferenceData& referenceData_;
  std::vector<ValidationRule> rules_;
};

}  // namespace krv

#endif  // KRV_GROUPING_EPISODE_VALIDATOR_H_
