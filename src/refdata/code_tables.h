#ifndef KRV_REFDATA_CODE_TABLES_H_
#define KRV_REFDATA_CODE_TABLES_H_

#include <cstdint>
#include <string>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "refdata/string_hash.h"

namespace krv {

// A validation list: the allowed codes.
using CodeSet = boost::unordered_flat_set<std::string, StringHash, StringEqual>;
// A named list: code to its integer value (-1 for an empty or invalid cell).
using CodeValueMap = boost::unordered_flat_map<std::string, int32_t, StringHash, StringEqual>;
// Service line to NPoC code, or to output code.
using CodeMap = boost::unordered_flat_map<std::string, std::string, StringHash, StringEqual>;

// The value of `code` in `list`, or null when the list is none or lacks it.
inline const int32_t* FindValue(const CodeValueMap* list, std::string_view code) {
  if (list == nullptr) return nullptr;
  auto it = list->find(code);
  return it == list->end() ? nullptr : &it->second;
}

}  // namespace krv

#endif  // KRV_REFDATA_CODE_TABLES_H_
