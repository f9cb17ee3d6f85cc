#ifndef KRV_UTIL_STRING_HASH_H_
#define KRV_UTIL_STRING_HASH_H_

#include <cstdint>
#include <cstring>
#include <string_view>

namespace krv {

// Transparent hashing and equality, so that tables keyed by std::string are
// searched with a std::string_view without building a string.
//
// The hash is written out here, inline, because every rule condition looks a
// code up: codes are a few bytes long, and a call into the library's general
// byte hash plus the table's own remixing cost more than the probe itself.
// Words of 8 bytes are folded in by multiplication, a tail of 1 to 7 bytes
// by loads that together cover each byte, and a final avalanche step makes
// every output bit depend on every input bit, so the tables use the value as
// it is (is_avalanching). The order in which a table is iterated carries no
// meaning, so the choice of hash changes no result.

// A text with its StringHash value, computed once for a text that is looked
// up in many tables. Borrows the text.
struct HashedText {
  std::string_view text;
  size_t hash;
};

struct StringHash {
  using is_transparent = void;
  using is_avalanching = void;

  size_t operator()(const HashedText& t) const noexcept { return t.hash; }
  size_t operator()(std::string_view s) const noexcept {
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    uint64_t h = 0x243F6A8885A308D3ull ^ (static_cast<uint64_t>(n) * kMultiplier);
    for (; n >= 8; n -= 8, p += 8) h = Fold(h ^ Load64(p), kMultiplier);
    if (n >= 4) {
      h = Fold(h ^ (Load32(p) | (static_cast<uint64_t>(Load32(p + n - 4)) << 32)), kMultiplier);
    } else if (n > 0) {
      h = Fold(h ^ (uint64_t{p[0]} | (uint64_t{p[n / 2]} << 8) | (uint64_t{p[n - 1]} << 16)), kMultiplier);
    }
    // The finalizer of MurmurHash3: full avalanche.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<size_t>(h);
  }

 private:
  static uint64_t Fold(uint64_t x, uint64_t multiplier) {
    x *= multiplier;
    return x ^ (x >> 29);
  }
  // Byte order does not matter for a hash; memcpy keeps the loads legal for
  // any alignment.
  static uint64_t Load64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static uint32_t Load32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
};

// Byte-for-byte equality, inline for the short texts that codes and names
// are: words loaded from both ends cover every byte of a text of up to 16
// bytes, where the library's general comparison would be a call.
inline bool SameText(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  const size_t n = a.size();
  if (n == 0) return true;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a.data());
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b.data());
  auto load64 = [](const unsigned char* at) {
    uint64_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
  };
  auto load32 = [](const unsigned char* at) {
    uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
  };
  if (n > 16) return std::memcmp(p, q, n) == 0;
  if (n >= 8) return load64(p) == load64(q) && load64(p + n - 8) == load64(q + n - 8);
  if (n >= 4) return load32(p) == load32(q) && load32(p + n - 4) == load32(q + n - 4);
  return p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1];
}

struct StringEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return SameText(a, b); }
  bool operator()(const HashedText& a, std::string_view b) const noexcept { return SameText(a.text, b); }
  bool operator()(std::string_view a, const HashedText& b) const noexcept { return SameText(a, b.text); }
};

inline HashedText Hashed(std::string_view text) { return HashedText{text, StringHash()(text)}; }

}  // namespace krv

#endif  // KRV_UTIL_STRING_HASH_H_
