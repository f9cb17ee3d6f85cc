#ifndef KRV_TABLES_BLOWFISH_H_
#define KRV_TABLES_BLOWFISH_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace krv {

// The Blowfish block cipher: 64-bit blocks, 16 rounds, the published key
// schedule and initial tables. Table files store each 32-bit half with its
// first byte least significant; the ECB helpers below use that layout.
// An object is immutable after construction and may be shared for reading.
class Blowfish {
 public:
  // Runs the key schedule; `key` may hold 1 to 56 bytes.
  explicit Blowfish(std::string_view key);

  void EncryptBlock(uint32_t* left, uint32_t* right) const;
  void DecryptBlock(uint32_t* left, uint32_t* right) const;

  // Decrypt/encrypt `blocks` consecutive 8-byte blocks in place (ECB, halves
  // little-endian).
  void DecryptEcb(unsigned char* data, size_t blocks) const;
  void EncryptEcb(unsigned char* data, size_t blocks) const;

  static const uint32_t kInitialP[18];
  static const uint32_t kInitialS[4][256];

 private:
  // Decrypts kLanes consecutive blocks at `data`, interleaved.
  template <int kLanes>
  void DecryptLanes(unsigned char* data) const;

  uint32_t F(uint32_t x) const {
    return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) + s_[3][x & 0xFF];
  }

  uint32_t p_[18];
  uint32_t s_[4][256];
};

}  // namespace krv

#endif  // KRV_TABLES_BLOWFISH_H_
