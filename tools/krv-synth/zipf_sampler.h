#ifndef KRV_TOOLS_KRV_SYNTH_ZIPF_SAMPLER_H_
#define KRV_TOOLS_KRV_SYNTH_ZIPF_SAMPLER_H_

#include <cstddef>
#include <vector>

#include "random.h"

namespace krv::synth {

// Draws ranks 0 .. n-1 with weight 1 / (rank + offset): the skew of real
// activity, where a few codes make up much of the data and most codes are
// rare. A larger offset flattens the head. The weights use only division, so
// the draws are the same on every platform.
class ZipfSampler {
 public:
  ZipfSampler() = default;
  ZipfSampler(size_t n, double offset);

  size_t size() const { return cumulative_.size(); }
  // A rank; the sampler must not be empty.
  size_t Draw(Random& random) const;

 private:
  std::vector<double> cumulative_;
};

}  // namespace krv::synth

#endif  // KRV_TOOLS_KRV_SYNTH_ZIPF_SAMPLER_H_
