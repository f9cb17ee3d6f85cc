/*
 * Produces the generator's numbers from four 64-bit state words, with integer arithmetic that
 * wraps at 64 bits. The constructor and Fork fill the state through SplitMix, Next advances it,
 * and the other draws are each built on Next. The number and order of calls therefore decide all
 * later results.
 */
#include "random.h"

namespace krv::synth {

namespace {

uint64_t SplitMix(uint64_t* x) {
  uint64_t z = (*x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// k must lie between 1 and 63, since a shift by 64 is undefined.
uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// FNV-1a: a fixed hash of the purpose text, independent of std::hash.
uint64_t HashText(std::string_view text) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

}  // namespace

Random::Random(uint64_t seed) {
  uint64_t x = seed;
  for (uint64_t& word : state_) word = SplitMix(&x);
}

// Reads the state without advancing it: the same purpose forked twice from an unchanged generator
// gives the same stream.
Random Random::Fork(std::string_view purpose) const {
  uint64_t x = state_[0] ^ Rotl(state_[2], 17) ^ HashText(purpose);
  uint64_t a = SplitMix(&x), b = SplitMix(&x), c = SplitMix(&x), d = SplitMix(&x);
  return Random(a, b, c, d);
}

uint64_t Random::Next() {
  const uint64_t result = Rotl(state_[1] * 5, 7) * 9;
  const uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = Rotl(state_[3], 45);
  return result;
}

uint64_t Random::Below(uint64_t n) {
  // Lemire's multiply-shift; the bias for the small ranges used here is far
  // below anything a workload could show.
  return static_cast<uint64_t>((static_cast<unsigned __int128>(Next()) * n) >> 64);
}

int64_t Random::Between(int64_t low, int64_t high) {
  // Both ends count: for 1 to 17 this is 1 + Below(17).
  return low + static_cast<int64_t>(Below(static_cast<uint64_t>(high - low) + 1));
}

// Keeps the top 53 bits, as many as a double holds exactly, so the result cannot round up to 1.
double Random::Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

size_t Random::Weighted(const std::vector<double>& weights) {
  double total = 0;
  for (double w : weights) total += w;
  // With weights 49, 49, 1, 1 and Unit() = 0.985 the target is 98.5; less 49 and 49 it is 0.5,
  // below 1, so index 2 is picked.
  double target = Unit() * total;
  for (size_t i = 0; i < weights.size(); ++i) {
    if (target < weights[i]) return i;
    target -= weights[i];
  }
  // Rounding in the subtractions can carry the target past the last weight.
  return weights.size() - 1;
}

}  // namespace krv::synth
