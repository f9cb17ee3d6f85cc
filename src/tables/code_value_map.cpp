#include "tables/code_value_map.h"

#include <limits>
#include <stdexcept>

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
  for (const Entry& entry : other.table_) emplace(entry.code(), entry.value);
}

namespace {

CodeValueMap::Entry MakeEntry(std::string_view stored, int32_t value) {
  // The length is kept whole or the code refused (only a 64-bit build could
  // hold a code of 4 GiB); the loader's caller turns the exception into a
  // failed preparation.
  if constexpr (sizeof(size_t) > sizeof(uint32_t)) {
    if (stored.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("code too long");
  }
  return CodeValueMap::Entry{stored.data(), static_cast<uint32_t>(stored.size()), value};
}

}  // namespace

// The code is stored before the table is searched, so that one probe both
// finds and inserts; a code that was present leaves its few bytes unused in
// the store, which only a table with repeated rows ever pays for.
bool CodeValueMap::Set(std::string_view code, int32_t value) {
  auto [it, added] = table_.insert(MakeEntry(codes_.Add(code), value));
  if (!added) it->value = value;
  return added;
}

bool CodeValueMap::emplace(std::string_view code, int32_t value) {
  return table_.insert(MakeEntry(codes_.Add(code), value)).second;
}

CodeValueMap::Entry CodeValueMap::Keep(std::string_view code, int32_t value) {
  return MakeEntry(codes_.Add(code), value);
}

void CodeValueMap::SetRun(std::span<const Entry> run) {
  table_.reserve(table_.size() + run.size());
  for (const Entry& entry : run) {
    auto [it, added] = table_.insert(entry);
    if (!added) it->value = entry.value;
  }
}

int32_t CodeValueMap::at(std::string_view code) const {
  auto it = table_.find(code);
  if (it == table_.end()) throw std::out_of_range("code not in list");
  return it->value;
}

bool operator==(const CodeValueMap& a, const CodeValueMap& b) {
  if (a.size() != b.size()) return false;
  for (const CodeValueMap::Entry& entry : a.table_) {
    auto it = b.table_.find(entry.code());
    if (it == b.table_.end() || it->value != entry.value) return false;
  }
  return true;
}

void CodeValueMap::clear() {
  table_.clear();
  codes_.Clear();
}

}  // namespace krv
