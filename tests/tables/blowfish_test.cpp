/*
 * Tests the Blowfish class against published vectors, the pi digits its tables start from, and
 * OpenSSL as a second implementation. The block functions are tried on pairs of 32-bit halves and
 * the ECB functions on byte buffers, where the byte order within a half matters too. Both parts
 * finish by turning the result back into the input.
 */
#include "tables/blowfish.h"

#include <gtest/gtest.h>
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <cstring>
#include <random>
#include <string>

namespace krv {
namespace {

uint64_t ParseHex(const char* hex) { return std::stoull(hex, nullptr, 16); }

// Takes two digits per byte, so the text must have an even number of them. The key
// 3000000000000000 becomes 0x30 and seven zero bytes, which std::string keeps because it stores
// its length.
std::string KeyBytes(const char* hex) {
  std::string key;
  for (size_t i = 0; hex[i] != '\0'; i += 2) {
    key.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  }
  return key;
}

// Published known-answer vectors, halves read with the first byte most
// significant as the reference code does.
TEST(BlowfishTest, PublishedVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
  };
  for (const Case& c : cases) {
    Blowfish cipher(KeyBytes(c.key));
    uint64_t plain = ParseHex(c.plain), expected = ParseHex(c.cipher);
    // The first eight digits go to the left half: 0123456789ABCDEF gives l = 0x01234567 and r =
    // 0x89ABCDEF, the cast dropping the upper bits.
    uint32_t l = static_cast<uint32_t>(plain >> 32), r = static_cast<uint32_t>(plain);
    cipher.EncryptBlock(&l, &r);
    EXPECT_EQ((uint64_t{l} << 32) | r, expected) << "key " << c.key;
    // Works on the halves that the encryption has just overwritten, so it must follow it.
    cipher.DecryptBlock(&l, &r);
    EXPECT_EQ((uint64_t{l} << 32) | r, plain) << "key " << c.key;
  }
}

TEST(BlowfishTest, InitialTablesAreThePiDigits) {
  // Checks the ends of both tables, where an entry left out or doubled on the way would show as a
  // shift.
  EXPECT_EQ(Blowfish::kInitialP[0], 0x243F6A88u);
  EXPECT_EQ(Blowfish::kInitialP[17], 0x8979FB1Bu);
  EXPECT_EQ(Blowfish::kInitialS[0][0], 0xD1310BA6u);
  EXPECT_EQ(Blowfish::kInitialS[3][255], 0x3AC372E6u);
}

// Our ECB layout reads each half little-endian; OpenSSL reads big-endian, so
// the bytes of every 4-byte group are reversed around its block operation.
TEST(BlowfishTest, MatchesOpenSslOnRandomKeysAndBlocks) {
  // The fixed seed gives the same keys and data in each run, so a failing trial number can be
  // repeated.
  std::mt19937 random(20261222);
  for (int trial = 0; trial < 50; ++trial) {
    std::string key(16, '\0');
    for (char& c : key) c = static_cast<char>(random());
    unsigned char data[64];
    for (unsigned char& b : data) b = static_cast<unsigned char>(random());

    unsigned char ours[64];
    std::memcpy(ours, data, sizeof data);
    // The second argument counts blocks of 8 bytes, not bytes: 8 blocks fill the 64-byte buffer.
    Blowfish(key).DecryptEcb(ours, 8);

    BF_KEY reference;
    BF_set_key(&reference, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(key.data()));
    unsigned char theirs[64];
    for (int block = 0; block < 8; ++block) {
      unsigned char in[8], out[8];
      // For i from 0 to 7 the offsets are 3, 2, 1, 0, 7, 6, 5, 4. The mapping is its own inverse,
      // so the same expression puts the output bytes back.
      for (int i = 0; i < 8; ++i) in[i] = data[block * 8 + (i / 4) * 4 + (3 - i % 4)];
      BF_ecb_encrypt(in, out, &reference, BF_DECRYPT);
      for (int i = 0; i < 8; ++i) theirs[block * 8 + (i / 4) * 4 + (3 - i % 4)] = out[i];
    }
    ASSERT_EQ(0, std::memcmp(ours, theirs, sizeof ours)) << "trial " << trial;

    // Overwrites the decrypted bytes in place, so the comparison with OpenSSL has to come first.
    Blowfish(key).EncryptEcb(ours, 8);
    ASSERT_EQ(0, std::memcmp(ours, data, sizeof ours)) << "round trip, trial " << trial;
  }
}

}  // namespace
}  // namespace krv
