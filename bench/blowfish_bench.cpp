// Blowfish decryption of one 4096-byte chunk, the unit in which the table
// reader decrypts: our cipher here, OpenSSL's in blowfish_openssl_bench.cpp,
// on the same bytes with the same key.

#include <benchmark/benchmark.h>

#include "blowfish_chunk.h"
#include "tables/blowfish.h"
#include "tables/table_key.h"

namespace krv::bench {
namespace {

void Blowfish_DecryptChunk_Ours(benchmark::State& state) {
  const Blowfish cipher(kTableKey);
  BlowfishChunk chunk;
  for (auto _ : state) {
    cipher.DecryptEcb(chunk.bytes, BlowfishChunk::kSize / 8);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BlowfishChunk::kSize);
}
BENCHMARK(Blowfish_DecryptChunk_Ours);

}  // namespace
}  // namespace krv::bench
