#ifndef KRV_BENCH_RESPONSE_STATS_H_
#define KRV_BENCH_RESPONSE_STATS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace krv::bench {

// Counts over the responses of a workload run: how many episodes the rules
// gave at least one service line, how many passed their checks, and which
// errors were reported. An episode counts as grouped only when the mode
// processed it: every episode in "APC", the first one in "NAC".
class ResponseStats {
 public:
  void Add(std::string_view response, bool firstEpisodeOnly);

  // One JSON object with every count and the derived shares.
  std::string Json() const;
  // One line for people: cases, episodes and how many got a service line.
  std::string Text() const;

 private:
  int64_t cases_ = 0;
  int64_t malformed_ = 0;  // answered "{}"
  int64_t successfulCases_ = 0;
  int64_t episodes_ = 0;
  int64_t successfulEpisodes_ = 0;
  int64_t episodesWithServiceLine_ = 0;
  int64_t successfulWithServiceLine_ = 0;
  int64_t errors_ = 0;
  int64_t missingItemErrors_ = 0;
  int64_t episodesWithMissingItemErrors_ = 0;
};

}  // namespace krv::bench

#endif  // KRV_BENCH_RESPONSE_STATS_H_
