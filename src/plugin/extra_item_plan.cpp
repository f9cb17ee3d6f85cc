/*
 * The constructor sorts the requested names into one ascending position list per field, and Holds
 * then answers for a whole list through its first name.
 */
#include "plugin/extra_item_plan.h"

#include <stdexcept>

namespace krv {

ExtraItemPlan::ExtraItemPlan(const std::vector<std::string>& names) : names_(&names) {
  // Positions are stored as uint32_t, so a longer list would make the cast below wrap.
  if (names.size() >= UINT32_MAX) throw std::length_error("too many extra item names");
  for (size_t i = 0; i < names.size(); ++i) {
    const int32_t field = FieldIndex(names[i]);
    if (field < 0) continue;  // no item type: never written
    std::vector<uint32_t>& positions = positions_[static_cast<size_t>(field)];
    // Only the first mention registers the field: a name at indexes 0 and 2 gets positions {0, 2}
    // but one fields_ entry, so it is merged once and written twice.
    if (positions.empty()) {
      fields_.push_back(field);
      types_[static_cast<size_t>(field)] = GetFieldTypeOrNone(names[i]);
    }
    positions.push_back(static_cast<uint32_t>(i));
  }
}

bool ExtraItemPlan::Holds(const DataRecord& record, int32_t field) const {
  // front() needs a non-empty list, which holds for the fields in fields_, the only ones
  // ForEachHeld passes.
  const std::string& name = (*names_)[positions_[static_cast<size_t>(field)].front()];
  const FieldType type = types_[static_cast<size_t>(field)];
  if (type == FieldType::kSingleText) return record.FindItem(name) != nullptr;
  if (type == FieldType::kTextList) return record.FindItemList(name) != nullptr;
  return false;
}

}  // namespace krv
