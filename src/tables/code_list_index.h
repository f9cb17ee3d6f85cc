#ifndef KRV_TABLES_CODE_LIST_INDEX_H_
#define KRV_TABLES_CODE_LIST_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "tables/code_value_map.h"
#include "util/string_hash.h"

namespace krv {

// The inverted form of a set of named lists: for a code, the numbers of the
// lists that hold it. Lists are numbered from 1 in the order given to Build;
// 0 stands for no list and is never held. One probe per code replaces one
// probe per (code, list) pair.
//
// The index keeps no copy of a code: its keys point into the lists' own
// stores, so the lists must stay unchanged and alive as long as the index is
// used (the reference data's index lives exactly as long as its lists). Exact: codes compare
// byte for byte, whole length, NUL bytes included. After Build, any number of
// threads may read it at once.
class CodeListIndex {
 public:
  using ListNumber = uint16_t;
  // More lists than a ListNumber can number are not indexed (Build is false).
  static constexpr size_t kMaxLists = 65535;

  // Replaces the index with one over `lists`, numbered 1, 2, ... in order
  // (null lists and repeats are left out). False, leaving the index empty,
  // when there are more than kMaxLists lists.
  bool Build(std::span<const CodeValueMap* const> lists);
  void Clear();

  // The number of `list`, or 0 when the index does not hold it.
  ListNumber NumberOf(const CodeValueMap* list) const {
    auto it = numberOfList_.find(list);
    return it == numberOfList_.end() ? 0 : it->second;
  }
  // One more than the greatest list number.
  size_t numberCount() const { return numberOfList_.size() + 1; }

  // The numbers of the lists that hold `code`, in ascending order; empty
  // when none does. Valid until the next Build or Clear.
  std::span<const ListNumber> ListsOf(const HashedText& code) const {
    auto it = codes_.find(code);
    if (it == codes_.end()) return {};
    return {numbers_.data() + starts_[it->number], numbers_.data() + starts_[it->number + 1]};
  }

  size_t codeCount() const { return codes_.size(); }
  // Bytes held by the index's own tables.
  size_t MemoryBytes() const;

 private:
  // 16 bytes: a borrowed code and its number among the index's codes.
  struct Code {
    const char* data;
    uint32_t size;
    uint32_t number;
    std::string_view text() const { return {data, size}; }
  };
  struct CodeHash {
    using is_transparent = void;
    using is_avalanching = void;
    size_t operator()(const Code& c) const noexcept { return StringHash()(c.text()); }
    size_t operator()(const HashedText& t) const noexcept { return t.hash; }
  };
  struct CodeEqual {
    using is_transparent = void;
    bool operator()(const Code& a, const Code& b) const noexcept { return SameText(a.text(), b.text()); }
    bool operator()(const HashedText& a, const Code& b) const noexcept { return SameText(a.text, b.text()); }
    bool operator()(const Code& a, const HashedText& b) const noexcept { return SameText(a.text(), b.text); }
  };

  boost::unordered_flat_map<const CodeValueMap*, ListNumber> numberOfList_;
  boost::unordered_flat_set<Code, CodeHash, CodeEqual> codes_;
  std::vector<uint32_t> starts_;     // code number -> first of its list numbers; one more at the end
  std::vector<ListNumber> numbers_;  // the list numbers of code 0, then of code 1, ...
};

}  // namespace krv

#endif  // KRV_TABLES_CODE_LIST_INDEX_H_
