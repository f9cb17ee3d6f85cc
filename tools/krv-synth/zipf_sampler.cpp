/*
 * Adds up the weights once into running totals, then draws a rank by scaling a uniform number to
 * the grand total and searching for the first total above it.
 */
#include "zipf_sampler.h"

#include <algorithm>

namespace krv::synth {

ZipfSampler::ZipfSampler(size_t n, double offset) {
  cumulative_.reserve(n);
  double total = 0;
  for (size_t rank = 0; rank < n; ++rank) {
    total += 1.0 / (static_cast<double>(rank) + offset);
    cumulative_.push_back(total);
  }
}

size_t ZipfSampler::Draw(Random& random) const {
  const double target = random.Unit() * cumulative_.back();
  auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), target);
  // A target equal to the last total has no greater entry, so it counts as the last rank.
  if (it == cumulative_.end()) --it;
  return static_cast<size_t>(it - cumulative_.begin());
}

}  // namespace krv::synth
