#ifndef KRV_TOOLS_HOST_BYTE_BLOCK_H_
#define KRV_TOOLS_HOST_BYTE_BLOCK_H_

#include <cstddef>
#include <memory>
#include <string_view>

namespace krv::host {

// Bytes that read() or the plug-in fills, grown without initialising them:
// the first `size` of `capacity` bytes are in use. It owns its bytes; a
// pointer into them holds until the next Reserve or Append. Used by one
// thread at a time.
struct ByteBlock {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  size_t capacity = 0;

  // Makes room for `wanted` bytes, keeping the first `size`.
  void Reserve(size_t wanted);
  void Append(std::string_view text);
};

}  // namespace krv::host

#endif  // KRV_TOOLS_HOST_BYTE_BLOCK_H_
