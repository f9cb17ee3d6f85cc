#ifndef KRV_UTIL_TEXT_STORE_H_
#define KRV_UTIL_TEXT_STORE_H_

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace krv {

// Keeps the key texts of one table in a few large blocks, so that the table
// holds 16-byte views instead of 32-byte strings and no allocation per key:
// the loaded tables stay small in memory and quick to build.
//
// A text, once added, never moves: its view stays valid until Clear or the
// store's destruction, also when the store itself is moved. Not copyable
// (the views of a copy would point into the original).
class TextStore {
 public:
  TextStore() = default;
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;
  TextStore(TextStore&&) noexcept = default;
  TextStore& operator=(TextStore&&) noexcept = default;

  // A lasting copy of `text`.
  std::string_view Add(std::string_view text);
  void Clear();

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
  size_t lastBlock_ = 0;
};

}  // namespace krv

#endif  // KRV_UTIL_TEXT_STORE_H_
