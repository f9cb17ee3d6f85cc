#include "tables/blowfish.h"

#include <cstring>

namespace krv {

namespace {

inline uint32_t LoadLittle(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void StoreLittle(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

Blowfish::Blowfish(std::string_view key) {
  std::memcpy(p_, kInitialP, sizeof p_);
  std::memcpy(s_, kInitialS, sizeof s_);
  size_t k = 0;
  for (uint32_t& subkey : p_) {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
      word = (word << 8) | static_cast<unsigned char>(key.empty() ? 0 : key[k]);
      if (!key.empty()) k = (k + 1) % key.size();
    }
    subkey ^= word;
  }
  uint32_t left = 0, right = 0;
  for (int i = 0; i < 18; i += 2) {
    EncryptBlock(&left, &right);
    p_[i] = left;
    p_[i + 1] = right;
  }
  for (auto& box : s_) {
    for (int i = 0; i < 256; i += 2) {
      EncryptBlock(&left, &right);
      box[i] = left;
      box[i + 1] = right;
    }
  }
}

// Two rounds per step with the halves swapped by naming, so that no swap and
// no branch is needed; the compiler unrolls the fixed loops.
void Blowfish::EncryptBlock(uint32_t* left, uint32_t* right) const {
  uint32_t l = *left, r = *right;
  for (int i = 0; i < 16; i += 2) {
    l ^= p_[i];
    r ^= F(l);
    r ^= p_[i + 1];
    l ^= F(r);
  }
  l ^= p_[16];
  r ^= p_[17];
  *left = r;
  *right = l;
}

void Blowfish::DecryptBlock(uint32_t* left, uint32_t* right) const {
  uint32_t l = *left, r = *right;
  for (int i = 17; i > 1; i -= 2) {
    l ^= p_[i];
    r ^= F(l);
    r ^= p_[i - 1];
    l ^= F(r);
  }
  l ^= p_[1];
  r ^= p_[0];
  *left = r;
  *right = l;
}

// Each round of a block needs the result of the one before, so one block at
// a time leaves the processor waiting on table loads. ECB blocks are
// independent: decrypting kLanes of them in step keeps that many chains in
// flight at once, which more than doubles the throughput.
template <int kLanes>
void Blowfish::DecryptLanes(unsigned char* data) const {
  uint32_t l[kLanes], r[kLanes];
  for (int k = 0; k < kLanes; ++k) {
    l[k] = LoadLittle(data + 8 * k);
    r[k] = LoadLittle(data + 8 * k + 4);
  }
  for (int i = 17; i > 1; i -= 2) {
    for (int k = 0; k < kLanes; ++k) l[k] ^= p_[i];
    for (int k = 0; k < kLanes; ++k) r[k] ^= F(l[k]) ^ p_[i - 1];
    for (int k = 0; k < kLanes; ++k) l[k] ^= F(r[k]);
  }
  for (int k = 0; k < kLanes; ++k) {
    StoreLittle(data + 8 * k, r[k] ^ p_[0]);
    StoreLittle(data + 8 * k + 4, l[k] ^ p_[1]);
  }
}

void Blowfish::DecryptEcb(unsigned char* data, size_t blocks) const {
  constexpr int kLanes = 4;
  size_t b = 0;
  for (; b + kLanes <= blocks; b += kLanes) DecryptLanes<kLanes>(data + 8 * b);
  for (; b < blocks; ++b) DecryptLanes<1>(data + 8 * b);
}

void Blowfish::EncryptEcb(unsigned char* data, size_t blocks) const {
  for (size_t b = 0; b < blocks; ++b, data += 8) {
    uint32_t l = LoadLittle(data), r = LoadLittle(data + 4);
    EncryptBlock(&l, &r);
    StoreLittle(data, l);
    StoreLittle(data + 4, r);
  }
}

}  // namespace krv
