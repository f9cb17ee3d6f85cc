/*
 * Turns the map of named lists into address-and-name pairs sorted by address, which lookups then
 * search by halving.
 */
#include "plugin/list_name_index.h"

#include <algorithm>

namespace krv {

ListNameIndex::ListNameIndex(const ReferenceData::NamedLists& lists) {
  names_.reserve(lists.size());
  // Bound by reference, because a copied entry would leave both address and name dangling.
  for (const auto& [name, codes] : lists) names_.emplace_back(&codes, name);
  std::sort(names_.begin(), names_.end());
}

std::string_view ListNameIndex::NameOf(const CodeValueMap* list) const {
  if (list == nullptr) return {};
  auto it = std::lower_bound(names_.begin(), names_.end(), list,
                             [](const auto& entry, const CodeValueMap* key) { return entry.first < key; });
  // The search stops at the first address not below the key: among 10 and 30, 20 lands on 30,
  // hence the equality test.
  return it == names_.end() || it->first != list ? std::string_view() : it->second;
}

}  // namespace krv
