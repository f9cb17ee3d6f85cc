// Preparing the large table set against only reading it: CS_Prepare (load
// and both modes' preparation) and ReferenceData::Load (the load alone),
// against TableFileReader decrypting and splitting every row of the six
// files, which is the floor of any load.

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <memory>

#include "processor_krv.h"
#include "tables/reference_data.h"
#include "tables/table_file_reader.h"
#include "tables/table_key.h"
#include "workload.h"

namespace krv::bench {
namespace {

int64_t FileBytes(const std::vector<std::string>& files) {
  int64_t bytes = 0;
  for (const std::string& file : files) {
    struct stat info;
    if (::stat(file.c_str(), &info) == 0) bytes += info.st_size;
  }
  return bytes;
}

void Tables_Read_Large(benchmark::State& state) {
  const std::vector<std::string> files = CurrentWorkload().TableFiles();
  int64_t rows = 0;
  for (auto _ : state) {
    for (const std::string& file : files) {
      TableFileReader reader;
      TableFileOptions options;
      // The trigger table is the one file read with its heading skipped.
      options.hasHeader = file.ends_with(ReferenceData::kTriggerTableFile);
      if (!reader.Open(file, kTableKey, options)) {
        state.SkipWithError("cannot open a table file");
        return;
      }
      while (int32_t cells = reader.ReadRow()) {
        benchmark::DoNotOptimize(reader.Cells()[static_cast<size_t>(cells) - 1].data());
        ++rows;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FileBytes(files));
  state.SetItemsProcessed(rows);
}
BENCHMARK(Tables_Read_Large)->Unit(benchmark::kMillisecond);

void Tables_Load_Large(benchmark::State& state) {
  const Workload& workload = CurrentWorkload();
  for (auto _ : state) {
    auto referenceData = std::make_unique<ReferenceData>();
    if (!referenceData->Load(workload.tables())) {
      state.SkipWithError("the workload tables do not load");
      return;
    }
    // Destroying the tables is not part of a load.
    state.PauseTiming();
    referenceData.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FileBytes(workload.TableFiles()));
}
BENCHMARK(Tables_Load_Large)->Unit(benchmark::kMillisecond);

// A repeated CS_Prepare also empties the tables of the one before; the first
// preparation of a fresh process is timed by krv-bench-memory.
void Tables_Prepare_Large(benchmark::State& state) {
  const Workload& workload = CurrentWorkload();
  for (auto _ : state) {
    if (!CS_Prepare(workload.tables().c_str())) {
      state.SkipWithError(CS_LastPrepareMessage());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FileBytes(workload.TableFiles()));
}
BENCHMARK(Tables_Prepare_Large)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace krv::bench
