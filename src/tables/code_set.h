#ifndef KRV_TABLES_CODE_SET_H_
#define KRV_TABLES_CODE_SET_H_

#include <cstddef>
#include <span>
#include <string_view>

#include <boost/unordered/unordered_flat_set.hpp>

#include "util/string_hash.h"
#include "util/text_store.h"

namespace krv {

// A validation list: the allowed codes, byte strings compared whole. The set
// keeps its own copy of every code. A copy is a deep copy. After loading, any
// number of threads may read it at once.
class CodeSet {
 public:
  using Table = boost::unordered_flat_set<std::string_view, StringHash, StringEqual>;
  using const_iterator = Table::const_iterator;

  CodeSet() = default;
  CodeSet(const CodeSet& other) { CopyFrom(other); }
  CodeSet& operator=(const CodeSet& other);
  CodeSet(CodeSet&&) noexcept = default;
  CodeSet& operator=(CodeSet&&) noexcept = default;

  // True when `code` was not in the set yet.
  bool insert(std::string_view code);
  bool contains(std::string_view code) const { return table_.contains(code); }

  // As CodeValueMap's runs: Keep stores the code and gives the lasting text,
  // which is not in the set until InsertRun; InsertRun sizes the table once
  // for the whole run, then inserts its texts. The texts must come from Keep
  // on this set since its last clear.
  std::string_view Keep(std::string_view code) { return codes_.Add(code); }
  void InsertRun(std::span<const std::string_view> run);

  const_iterator begin() const { return table_.begin(); }
  const_iterator end() const { return table_.end(); }
  size_t size() const { return table_.size(); }
  bool empty() const { return table_.empty(); }
  void clear();

  friend bool operator==(const CodeSet& a, const CodeSet& b) { return a.table_ == b.table_; }

 private:
  void CopyFrom(const CodeSet& other);

  TextStore codes_;
  Table table_;
};

}  // namespace krv

#endif  // KRV_TABLES_CODE_SET_H_
