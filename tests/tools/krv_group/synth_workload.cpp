/*
 * Runs krv-synth to make the tables and one request file per mode, then reads the requests back as
 * lines. The first call of SharedSynthWorkload does this work through Generate and Synth; later
 * calls return the same object. The fixed seed and scale go into each run.
 */
#include "synth_workload.h"

#include <gtest/gtest.h>

#include <memory>

#include "group_run.h"
#include "support/table_fixture.h"

namespace krv::testing {

namespace {

// Small enough to make in a fraction of a second, large enough for several
// batches of every stage of krv-group.
constexpr const char* kSeed = "7";
constexpr const char* kScale = "0.05";
constexpr const char* kCount = "1500";

// Returns void because ASSERT_EQ needs it; a failure leaves only this function, and Generate
// carries on.
void Synth(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{KRV_SYNTH_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.insert(argv.end(), {"--seed", kSeed, "--scale", kScale});
  const GroupRun run = RunProgram(argv);
  ASSERT_EQ(run.exitStatus, 0) << "krv-synth " << arguments.front() << ": " << run.err;
}

std::unique_ptr<SynthWorkload> Generate(const TableDirectory& folder) {
  auto workload = std::make_unique<SynthWorkload>();
  workload->tables = folder.path() + "tables/";
  Synth({"tables", workload->tables});
  Synth({"requests", folder.path() + "apc.jsonl", "--mode", "APC", "--count", kCount});
  Synth({"requests", folder.path() + "nac.jsonl", "--mode", "NAC", "--count", kCount});
  workload->apc = Lines(ReadFile(folder.path() + "apc.jsonl"));
  workload->nac = Lines(ReadFile(folder.path() + "nac.jsonl"));
  return workload;
}

}  // namespace

const SynthWorkload& SharedSynthWorkload() {
  // Declared before the workload, so it is destroyed after it and the paths stay usable.
  static TableDirectory folder;
  static const std::unique_ptr<SynthWorkload> workload = Generate(folder);
  return *workload;
}

}  // namespace krv::testing
