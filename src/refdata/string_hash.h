#ifndef KRV_REFDATA_STRING_HASH_H_
#define KRV_REFDATA_STRING_HASH_H_

#include <functional>
#include <string>
#include <string_view>

namespace krv {

// Transparent hashing and equality, so that tables keyed by std::string are
// searched with a std::string_view without building a string.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct StringEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

}  // namespace krv

#endif  // KRV_REFDATA_STRING_HASH_H_
