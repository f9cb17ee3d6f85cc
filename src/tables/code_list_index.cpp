#include "tables/code_list_index.h"

#include <limits>

namespace krv {

bool CodeListIndex::Build(std::span<const CodeValueMap* const> lists) {
  Clear();
  std::vector<const CodeValueMap*> numbered;
  for (const CodeValueMap* list : lists) {
    if (list == nullptr || numberOfList_.contains(list)) continue;
    if (numbered.size() >= kMaxLists) {
      Clear();
      return false;
    }
    numbered.push_back(list);
    numberOfList_.emplace(list, static_cast<ListNumber>(numbered.size()));
  }
  size_t entries = 0;
  for (const CodeValueMap* list : numbered) entries += list->size();
  if (entries >= std::numeric_limits<uint32_t>::max()) {
    Clear();
    return false;
  }

  // One probe per entry numbers the codes in order of first appearance; a
  // counting sort by code number then lays out each code's lists, in list
  // order because the entries are visited list by list.
  std::vector<uint32_t> codeOfEntry;
  codeOfEntry.reserve(entries);
  codes_.reserve(entries / 4);
  for (const CodeValueMap* list : numbered) {
    for (const CodeValueMap::Entry& entry : *list) {
      const Code candidate{entry.codeData, entry.codeSize, static_cast<uint32_t>(codes_.size())};
      codeOfEntry.push_back(codes_.insert(candidate).first->number);
    }
  }
  starts_.assign(codes_.size() + 1, 0);
  for (uint32_t code : codeOfEntry) ++starts_[code + 1];
  for (size_t i = 1; i < starts_.size(); ++i) starts_[i] += starts_[i - 1];
  numbers_.resize(entries);
  std::vector<uint32_t> next(starts_.begin(), starts_.end() - 1);
  size_t entry = 0;
  for (size_t i = 0; i < numbered.size(); ++i) {
    for (size_t n = 0; n < numbered[i]->size(); ++n) {
      numbers_[next[codeOfEntry[entry++]]++] = static_cast<ListNumber>(i + 1);
    }
  }
  codes_.rehash(0);  // drop the room reserved for codes that were repeats
  return true;
}

void CodeListIndex::Clear() {
  numberOfList_.clear();
  codes_.clear();
  codes_.rehash(0);
  starts_.clear();
  starts_.shrink_to_fit();
  numbers_.clear();
  numbers_.shrink_to_fit();
}

size_t CodeListIndex::MemoryBytes() const {
  // A flat set slot is its element plus one byte of metadata.
  return numberOfList_.bucket_count() * (sizeof(std::pair<const CodeValueMap*, ListNumber>) + 1) +
         codes_.bucket_count() * (sizeof(Code) + 1) + starts_.capacity() * sizeof(uint32_t) +
         numbers_.capacity() * sizeof(ListNumber);
}

}  // namespace krv
