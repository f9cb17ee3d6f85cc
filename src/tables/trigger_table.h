#ifndef KRV_TABLES_TRIGGER_TABLE_H_
#define KRV_TABLES_TRIGGER_TABLE_H_

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/string_hash.h"
#include "tables/rule.h"

namespace krv {

// One service line candidate. `entryRule` points into
// ReferenceData::ruleDefinitions and `label` into a store of the reference
// data (labels are long texts read only by explanations: one allocation
// each would be most of the trigger table's), both valid as long as that
// ReferenceData lives.
struct TriggerEntry {
  std::string serviceLine;
  std::string_view label;
  const Rule* entryRule = nullptr;
  int32_t line = 0;  // the row's line in the trigger file, for explanations
};

// A run of entries behind one trigger rule.
struct TriggerGroup {
  const Rule* triggerRule = nullptr;
  std::vector<TriggerEntry> entries;
};

// Group key to its groups, keys in byte order ("10" before "2").
using TriggerGroupMap = std::map<std::string, std::vector<TriggerGroup>, std::less<>>;
using TriggerVariantMap = std::unordered_map<std::string, TriggerGroupMap, StringHash, StringEqual>;
// Mode, then variant, then group key.
using TriggerTable = std::unordered_map<std::string, TriggerVariantMap, StringHash, StringEqual>;

}  // namespace krv

#endif  // KRV_TABLES_TRIGGER_TABLE_H_
