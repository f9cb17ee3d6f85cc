#ifndef KRV_TABLES_CODE_TABLES_H_
#define KRV_TABLES_CODE_TABLES_H_

#include <cstdint>
#include <string>

#include <boost/unordered/unordered_flat_map.hpp>

#include "tables/code_value_map.h"
#include "util/string_hash.h"

namespace krv {

// Service line to NPoC code, or to output code: a few hundred entries.
using CodeMap = boost::unordered_flat_map<std::string, std::string, StringHash, StringEqual>;

// The value of `code` in `list`, or null when the list is none or lacks it.
inline const int32_t* FindValue(const CodeValueMap* list, std::string_view code) {
  if (list == nullptr) return nullptr;
  auto it = list->find(code);
  return it == list->end() ? nullptr : &it->value;
}
inline const int32_t* FindValue(const CodeValueMap* list, const HashedText& code) {
  if (list == nullptr) return nullptr;
  auto it = list->find(code);
  return it == list->end() ? nullptr : &it->value;
}

}  // namespace krv

#endif  // KRV_TABLES_CODE_TABLES_H_
