// The benchmark binary: Google Benchmark's own flags, plus
//   --workload=DIR   the workload that scripts/bench.sh generated
//   --requests=N     requests of each mode loaded for the per-case benchmarks
// The benchmarks that need no workload (the cipher) run without one.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "workload.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string workload;
  if (const char* fromEnvironment = std::getenv("KRV_BENCH_WORKLOAD")) workload = fromEnvironment;
  size_t requests = 20000;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.starts_with("--workload=")) {
      workload = argument.substr(11);
    } else if (argument.starts_with("--requests=")) {
      requests = std::strtoull(argument.c_str() + 11, nullptr, 10);
    } else {
      std::fprintf(stderr, "krv-bench: unknown argument \"%s\"\n", argument.c_str());
      return 2;
    }
  }
  try {
    if (!workload.empty()) krv::bench::SetCurrentWorkload(workload, requests);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "krv-bench: %s\n", error.what());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
