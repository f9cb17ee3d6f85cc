#ifndef KRV_BENCH_WORKLOAD_H_
#define KRV_BENCH_WORKLOAD_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace krv::bench {

// One request of the workload, with what the benchmarks count per case.
struct WorkloadRequest {
  std::string text;
  int64_t episodes = 0;  // elements of "Episodes" arrays; 0 for a malformed request
};

// The benchmark workload as scripts/bench.sh generates it with krv-synth:
//   DIR/tables/    the six encrypted table files
//   DIR/apc.jsonl  "APC" requests, one per line
//   DIR/nac.jsonl  "NAC" requests, one per line
// Paths are checked when the workload is opened; requests are read on demand.
class Workload {
 public:
  // Throws std::runtime_error naming what is missing.
  explicit Workload(std::string directory);

  // The table directory with its trailing separator, ready for CS_Prepare.
  const std::string& tables() const { return tables_; }
  std::string apcPath() const { return directory_ + "/apc.jsonl"; }
  std::string nacPath() const { return directory_ + "/nac.jsonl"; }

  // The first `limit` requests of a file (all when limit is 0). Throws
  // std::runtime_error when the file cannot be read.
  static std::vector<WorkloadRequest> ReadRequests(const std::string& path, size_t limit);

  // The paths of the six table files, in load order.
  std::vector<std::string> TableFiles() const;

 private:
  std::string directory_;
  std::string tables_;
};

// The workload that the benchmark binary was started with (--workload=DIR or
// the environment variable KRV_BENCH_WORKLOAD), and how many requests of
// each mode the per-case benchmarks load (--requests=N, default 20000).
// Set once by main before the benchmarks run.
void SetCurrentWorkload(const std::string& directory, size_t requestLimit);
// Throws std::runtime_error when no workload was given.
const Workload& CurrentWorkload();
size_t RequestLimit();

}  // namespace krv::bench

#endif  // KRV_BENCH_WORKLOAD_H_
