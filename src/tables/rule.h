#ifndef KRV_TABLES_RULE_H_
#define KRV_TABLES_RULE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "record/field_types.h"
#include "tables/code_value_map.h"
#include "tables/condition_kind.h"

namespace krv {

// One condition of a rule. `list` points into ReferenceData::lists and stays
// valid as long as that ReferenceData lives.
struct RuleCondition {
  ConditionKind kind = ConditionKind::kTrue;
  std::string dataItem;
  const CodeValueMap* list = nullptr;  // none: every lookup finds nothing
  int32_t firstPosition = 1;
  int32_t lastPosition = 1;
  // The minimum sum, number of levels or nesting depth, as the kind reads
  // it. The table cell is a 32-bit integer of which only the low 16 bits are
  // kept, as a two's-complement value: 65537 becomes 1, 65535 and -1 become
  // -1, 32768 becomes -32768. Comparisons widen it with its sign, so a
  // wrapped negative threshold is met by any sum or count.
  int16_t threshold = 0;

  // Sets `dataItem` and what evaluation derives from it once, so that
  // evaluation neither looks the name up nor builds strings: its item type,
  // its number among the typed names and the name of its "Old" list.
  void SetDataItem(std::string item);

  FieldType dataItemType = FieldType::kNone;
  int32_t dataItemSlot = -1;  // FieldIndex(dataItem)
  int32_t line = 0;           // its line in the rule file, for explanations
  std::string oldItemName;    // dataItem + "Old"
};

// A rule holds when all its conditions hold, tried in order.
// `name` is its key in ReferenceData::ruleDefinitions (for explanations),
// valid as long as the rule.
struct Rule {
  const std::string* name = nullptr;
  std::vector<RuleCondition> conditions;
};

}  // namespace krv

#endif  // KRV_TABLES_RULE_H_
