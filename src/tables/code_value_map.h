#ifndef KRV_TABLES_CODE_VALUE_MAP_H_
#define KRV_TABLES_CODE_VALUE_MAP_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>

#include "util/string_hash.h"
#include "util/text_store.h"

namespace krv {

// A named list: code to its integer value (-1 for an empty or invalid value
// cell). Codes are byte strings compared whole; the map keeps its own copy of
// every code. Iteration order carries no meaning.
//
// Found values stay valid until the map is changed. A copy is a deep copy.
// After loading, any number of threads may read it at once.
//
// An entry is 16 bytes (the code as a pointer and a 32-bit length, and its
// value), not the 24 of a view and a value: the named lists hold most of the
// loaded tables' entries, and a table's memory is its entries.
class CodeValueMap {
 public:
  struct Entry {
    const char* codeData;
    uint32_t codeSize;
    mutable int32_t value;  // not part of the key
    std::string_view code() const { return {codeData, codeSize}; }
  };
  struct EntryHash {
    using is_transparent = void;
    using is_avalanching = void;
    size_t operator()(const Entry& e) const noexcept { return StringHash()(e.code()); }
    size_t operator()(std::string_view s) const noexcept { return StringHash()(s); }
    size_t operator()(const HashedText& t) const noexcept { return t.hash; }
  };
  struct EntryEqual {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept {
      return SameText(Code(a), Code(b));
    }
    static std::string_view Code(const Entry& e) { return e.code(); }
    static std::string_view Code(std::string_view s) { return s; }
    static std::string_view Code(const HashedText& t) { return t.text; }
  };
  using Table = boost::unordered_flat_set<Entry, EntryHash, EntryEqual>;
  using value_type = Entry;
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

  // For a loader that gathers a run of codes before it sets them (the rows of
  // one list follow each other): Keep stores the code and gives the entry,
  // which is not in the map until SetRun; SetRun sizes the table once for the
  // whole run, then sets its entries in order, as Set would one by one. The
  // entries must come from Keep on this map since its last clear.
  Entry Keep(std::string_view code, int32_t value);
  void SetRun(std::span<const Entry> run);

  const_iterator find(std::string_view code) const { return table_.find(code); }
  const_iterator find(const HashedText& code) const { return table_.find(code); }
  bool contains(std::string_view code) const { return table_.contains(code); }
  bool contains(const HashedText& code) const { return table_.contains(code); }
  // The value of `code`; throws std::out_of_range when it is absent.
  int32_t at(std::string_view code) const;

  const_iterator begin() const { return table_.begin(); }
  const_iterator end() const { return table_.end(); }
  size_t size() const { return table_.size(); }
  bool empty() const { return table_.empty(); }
  void clear();

  // The same codes with the same values.
  friend bool operator==(const CodeValueMap& a, const CodeValueMap& b);

 private:
  void CopyFrom(const CodeValueMap& other);

  TextStore codes_;
  Table table_;
};

}  // namespace krv

#endif  // KRV_TABLES_CODE_VALUE_MAP_H_
