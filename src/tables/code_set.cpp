/*
 * Fills a set of string views whose bytes lie in the set's own text store, so a code is stored
 * before it is inserted, and both are emptied together.
 */
#include "tables/code_set.h"

namespace krv {

CodeSet& CodeSet::operator=(const CodeSet& other) {
  if (this != &other) {
    clear();
    CopyFrom(other);
  }
  return *this;
}

void CodeSet::CopyFrom(const CodeSet& other) {
  table_.reserve(other.size());
  // Inserting the other set's view directly would tie this set to that one's store.
  for (std::string_view code : other.table_) table_.insert(codes_.Add(code));
}

// As CodeValueMap::Set: stored first, then one probe.
bool CodeSet::insert(std::string_view code) { return table_.insert(codes_.Add(code)).second; }

void CodeSet::InsertRun(std::span<const std::string_view> run) {
  table_.reserve(table_.size() + run.size());
  for (std::string_view code : run) table_.insert(code);
}

void CodeSet::clear() {
  table_.clear();
  codes_.Clear();
}

}  // namespace krv
