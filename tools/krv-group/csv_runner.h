#ifndef KRV_TOOLS_KRV_GROUP_CSV_RUNNER_H_
#define KRV_TOOLS_KRV_GROUP_CSV_RUNNER_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "csv_layout.h"
#include "summary.h"

namespace krv::tools {
class OutputFile;
}  // namespace krv::tools

namespace krv::group {

class WorkerPool;

// Groups flat CSV extracts (see CsvLayout for the columns read and
// CsvResultWriter for the columns written): every input row yields one
// output row, in input order, under a single header row. Each input file has
// its own header; a spell never spans two files. Spells are grouped in
// parallel batches. The plug-in must be prepared.
class CsvRunner {
 public:
  struct Settings {
    size_t bufferCapacity;  // first size of each worker's response buffer
    bool progress;          // draw the progress line on standard error
    std::string mode;       // for spells without a Group cell; may be empty
  };

  // `pool` must outlive the runner.
  CsvRunner(WorkerPool& pool, Settings settings);

  // Reads `inputs` in order ("-" or none: standard input) and writes the
  // result rows to `output`. Throws tools::ToolError for an input or output that
  // fails, and for an input that has no Group column when no mode was given.
  Summary Run(const std::vector<std::string>& inputs, tools::OutputFile& output);

 private:
  struct Spell {
    std::shared_ptr<const CsvLayout> layout;
    std::vector<CsvRow> rows;
    std::string group;
    std::string result;  // the output rows
  };
  class SpellReader;

  // Fills spells_ from `reader`; returns how many were read.
  size_t ReadBatch(SpellReader& reader);

  WorkerPool& pool_;
  Settings settings_;
  std::vector<Spell> spells_;
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_CSV_RUNNER_H_
