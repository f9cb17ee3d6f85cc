#ifndef KRV_BENCH_BLOWFISH_CHUNK_H_
#define KRV_BENCH_BLOWFISH_CHUNK_H_

#include <cstddef>
#include <cstdint>

namespace krv::bench {

// One chunk of the table reader's size, filled with the same pseudo-random
// bytes (fixed seed) for every cipher that is measured on it.
struct BlowfishChunk {
  static constexpr size_t kSize = 4096;

  BlowfishChunk() {
    uint64_t x = 0x2545F4914F6CDD1Dull;
    for (unsigned char& byte : bytes) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      byte = static_cast<unsigned char>(x);
    }
  }

  alignas(8) unsigned char bytes[kSize];
};

}  // namespace krv::bench

#endif  // KRV_BENCH_BLOWFISH_CHUNK_H_
