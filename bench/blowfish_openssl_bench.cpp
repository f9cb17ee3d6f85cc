// OpenSSL's Blowfish on the chunk that blowfish_bench.cpp decrypts, in the
// two ways a caller uses it. The work of the cipher is the same as ours; only
// the byte order of the halves differs (OpenSSL reads them big-endian), which
// costs a byte swap per word and no more.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <benchmark/benchmark.h>

#include <cstring>

#include "blowfish_chunk.h"
#include "tables/table_key.h"

namespace krv::bench {
namespace {

BF_KEY TableKey() {
  BF_KEY key;
  BF_set_key(&key, 16, reinterpret_cast<const unsigned char*>(kTableKey));
  return key;
}

// BF_ecb_encrypt on the raw bytes, one 8-byte block per call.
void Blowfish_DecryptChunk_OpenSSLEcb(benchmark::State& state) {
  const BF_KEY key = TableKey();
  BlowfishChunk chunk;
  for (auto _ : state) {
    for (size_t offset = 0; offset < BlowfishChunk::kSize; offset += 8) {
      BF_ecb_encrypt(chunk.bytes + offset, chunk.bytes + offset, &key, BF_DECRYPT);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BlowfishChunk::kSize);
}
BENCHMARK(Blowfish_DecryptChunk_OpenSSLEcb);

// BF_decrypt on the two 32-bit halves as they lie in memory, no byte swap.
void Blowfish_DecryptChunk_OpenSSLBlock(benchmark::State& state) {
  const BF_KEY key = TableKey();
  BlowfishChunk chunk;
  for (auto _ : state) {
    for (size_t offset = 0; offset < BlowfishChunk::kSize; offset += 8) {
      BF_LONG halves[2];
      std::memcpy(halves, chunk.bytes + offset, 8);
      BF_decrypt(halves, &key);
      std::memcpy(chunk.bytes + offset, halves, 8);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BlowfishChunk::kSize);
}
BENCHMARK(Blowfish_DecryptChunk_OpenSSLBlock);

}  // namespace
}  // namespace krv::bench
