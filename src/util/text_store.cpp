#include "util/text_store.h"

#include <algorithm>

namespace krv {

namespace {
// Blocks double from the first size to the last, so that a small list wastes
// little and a large one needs few blocks.
constexpr size_t kFirstBlock = 64;
constexpr size_t kLargestBlock = 64 * 1024;
}  // namespace

std::string_view TextStore::Add(std::string_view text) {
  if (text.empty()) return std::string_view();
  if (text.size() > left_) {
    lastBlock_ = std::clamp(lastBlock_ * 2, kFirstBlock, kLargestBlock);
    const size_t size = std::max(lastBlock_, text.size());
    blocks_.push_back(std::make_unique<char[]>(size));
    next_ = blocks_.back().get();
    left_ = size;
  }
  // Codes are a few bytes: a loop the compiler keeps inline beats a call.
  for (size_t i = 0; i < text.size(); ++i) next_[i] = text[i];
  std::string_view stored(next_, text.size());
  next_ += text.size();
  left_ -= text.size();
  return stored;
}

void TextStore::Clear() {
  blocks_.clear();
  next_ = nullptr;
  left_ = 0;
  lastBlock_ = 0;
}

}  // namespace krv
