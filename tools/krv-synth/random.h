#ifndef KRV_TOOLS_KRV_SYNTH_RANDOM_H_
#define KRV_TOOLS_KRV_SYNTH_RANDOM_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace krv::synth {

// A seeded pseudo-random source (xoshiro256**, seeded through splitmix64).
// Every draw is defined here, bit for bit, instead of through the standard
// library's distributions, whose algorithms differ between implementations:
// the same seed gives the same tables and requests on every platform.
class Random {
 public:
  explicit Random(uint64_t seed);

  // A stream of its own for one purpose, so that adding draws to one part of
  // the model does not shift every later part.
  Random Fork(std::string_view purpose) const;

  uint64_t Next();
  // Uniform in [0, n); n must be > 0.
  uint64_t Below(uint64_t n);
  // Uniform in [low, high].
  int64_t Between(int64_t low, int64_t high);
  // Uniform in [0, 1).
  double Unit();
  bool Chance(double probability) { return Unit() < probability; }

  // Picks an index by the given non-negative weights (not all zero).
  size_t Weighted(const std::vector<double>& weights);

  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<size_t>(Below(items.size()))];
  }

  template <typename T>
  void Shuffle(std::vector<T>& items) {
    for (size_t i = items.size(); i > 1; --i) {
      size_t j = static_cast<size_t>(Below(i));
      std::swap(items[i - 1], items[j]);
    }
  }

 private:
  Random(uint64_t a, uint64_t b, uint64_t c, uint64_t d) : state_{a, b, c, d} {}

  uint64_t state_[4];
};

}  // namespace krv::synth

#endif  // KRV_TOOLS_KRV_SYNTH_RANDOM_H_
