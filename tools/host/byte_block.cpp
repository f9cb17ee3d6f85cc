/*
 * Grows a byte buffer by copying its used bytes into larger storage.
 */
#include "byte_block.h"

#include <algorithm>
#include <cstring>

namespace krv::host {

void ByteBlock::Reserve(size_t wanted) {
  if (wanted <= capacity) return;
  // At least doubling keeps repeated small appends cheap: at capacity 100, a request for 101
  // allocates 200.
  const size_t grown = std::max(wanted, capacity * 2);
  std::unique_ptr<char[]> larger = std::make_unique_for_overwrite<char[]>(grown);
  if (size != 0) std::memcpy(larger.get(), bytes.get(), size);
  bytes = std::move(larger);
  capacity = grown;
}

void ByteBlock::Append(std::string_view text) {
  Reserve(size + text.size());
  std::memcpy(bytes.get() + size, text.data(), text.size());
  size += text.size();
}

}  // namespace krv::host
