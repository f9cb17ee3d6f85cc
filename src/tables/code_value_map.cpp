#include "tables/code_value_map.h"

namespace krv {

CodeValueMap& CodeValueMap::operator=(const CodeValueMap& other) {
  if (this != &other) {
    clear();
    CopyFrom(other);
  }
  return *this;
}

void CodeValueMap::CopyFrom(const CodeValueMap& other) {
  table_.reserve(other.size());
  for (const auto& [code, value] : other.table_) table_.emplace(codes_.Add(code), value);
}

// The code is stored before the table is searched, so that one probe both
// finds and inserts; a code that was present leaves its few bytes unused in
// the store, which only a table with repeated rows ever pays for.
bool CodeValueMap::Set(std::string_view code, int32_t value) {
  auto [it, added] = table_.try_emplace(codes_.Add(code), value);
  if (!added) it->second = value;
  return added;
}

bool CodeValueMap::emplace(std::string_view code, int32_t value) {
  return table_.try_emplace(codes_.Add(code), value).second;
}

void CodeValueMap::clear() {
  table_.clear();
  codes_.Clear();
}

}  // namespace krv
