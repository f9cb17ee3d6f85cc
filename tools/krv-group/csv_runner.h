#ifndef KRV_TOOLS_KRV_GROUP_CSV_RUNNER_H_
#define KRV_TOOLS_KRV_GROUP_CSV_RUNNER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/csv_layout.h"
#include "host/csv_spell_reader.h"
#include "host/export_habit_finder.h"
#include "summary.h"

namespace krv::tools {
class OutputFile;
}  // namespace krv::tools

namespace krv::host {
class ExportCall;
class OrderedExecutor;
}  // namespace krv::host

namespace krv::group {

class ResultReader;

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
    size_t responseLimit = SIZE_MAX;   // the most one worker's buffer may grow to
    size_t maxRecord = SIZE_MAX;       // a longer CSV record is malformed
    uint64_t maxSpellRows = UINT64_MAX;  // a spell with more rows is not grouped
    char delimiter = ',';
    host::KnownFields known;  // the schema's input items; empty: names are not checked
    // Whether grouped spells are counted for the summary (see
    // JsonlRunner::Settings); their rows are read either way.
    bool summarize = true;
  };

  // `executor` (without a budget, so that batches come whole) must outlive
  // the runner.
  CsvRunner(host::OrderedExecutor& executor, Settings settings);

  // Reads `inputs` in order ("-" or none: standard input) and writes the
  // result rows to `output`. Throws tools::ToolError for an input or output that
  // fails, and for an input that has no Group column when no mode was given.
  Summary Run(const std::vector<std::string>& inputs, tools::OutputFile& output);

 private:
  // How a spell counts in the summary.
  enum class Counted { kGrouped, kMalformed, kTooManyRows, kNot };
  // The rows as the case source cut them, and what grouping made of them.
  struct Spell : host::CsvSpell {
    Counted counted = Counted::kGrouped;
    std::string notGrouped;  // the reason, for a spell that is not grouped
    uint64_t refusedLength = 0;
    std::string result;  // the output rows
    std::vector<host::ExportHabit> habits;  // what its answer says of the export's habits
  };
  struct Batch {
    std::vector<Spell> spells;  // the first `count` of the batch, reused
    uint64_t bytesRead = 0;     // of all inputs, after the batch
  };
  // Fills *batch from `reader`; returns how many spells were read.
  static size_t ReadBatch(host::CsvSpellReader& reader, Batch* batch);
  // How a spell just read counts, and why it is not grouped.
  static void Count(Spell& spell, uint64_t maxSpellRows);

  void GroupSpell(Spell& spell, host::ExportCall& buffer, ResultReader& reader, Summary& summary,
                  host::ExportHabitFinder& habits) const;

  host::OrderedExecutor& executor_;
  Settings settings_;
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_CSV_RUNNER_H_
