#ifndef KRV_TABLES_CODE_VALUE_MAP_H_
#define KRV_TABLES_CODE_VALUE_MAP_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>

#include "util/string_hash.h"
#include "util/text_store.h"

namespace krv {

// A named list: code to its integer value (-1 for an empty or invalid value
// cell). Codes are byte strings compared whole; the map keeps its own copy of
// every code. Iteration order carries no meaning.
//
// Found values stay valid until the map is changed. A copy is a deep copy.
// After loading, any number of threads may read it at once.
class CodeValueMap {
 public:
  using Table = boost::unordered_flat_map<std::string_view, int32_t, StringHash, StringEqual>;
  using value_type = Table::value_type;
  using const_iterator = Table::const_iterator;

  CodeValueMap() = default;
  CodeValueMap(const CodeValueMap& other) { CopyFrom(other); }
  CodeValueMap& operator=(const CodeValueMap& other);
  CodeValueMap(CodeValueMap&&) noexcept = default;
  CodeValueMap& operator=(CodeValueMap&&) noexcept = default;

  // Sets the value of `code`, replacing an earlier one; true when the code
  // was new.
  bool Set(std::string_view code, int32_t value);
  // Adds `code` with `value` unless it is present (then nothing changes);
  // true when it was added.
  bool emplace(std::string_view code, int32_t value);

  const_iterator find(std::string_view code) const { return table_.find(code); }
  const_iterator find(const HashedText& code) const { return table_.find(code); }
  bool contains(std::string_view code) const { return table_.contains(code); }
  bool contains(const HashedText& code) const { return table_.contains(code); }
  // The value of `code`; throws std::out_of_range when it is absent.
  int32_t at(std::string_view code) const { return table_.at(code); }

  const_iterator begin() const { return table_.begin(); }
  const_iterator end() const { return table_.end(); }
  size_t size() const { return table_.size(); }
  bool empty() const { return table_.empty(); }
  void clear();

  friend bool operator==(const CodeValueMap& a, const CodeValueMap& b) { return a.table_ == b.table_; }

 private:
  void CopyFrom(const CodeValueMap& other);

  TextStore codes_;
  Table table_;
};

}  // namespace krv

#endif  // KRV_TABLES_CODE_VALUE_MAP_H_
