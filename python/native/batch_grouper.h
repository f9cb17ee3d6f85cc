#ifndef KRV_PYTHON_NATIVE_BATCH_GROUPER_H_
#define KRV_PYTHON_NATIVE_BATCH_GROUPER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/csv_layout.h"
#include "frame_reader.h"
#include "host/export_call.h"
#include "host/export_habit_finder.h"
#include "summary.h"

namespace krv::python {

// The ten columns of krv-group --csv output.
inline constexpr size_t kResultColumns = 10;

// Result cells up to this length are shared among equal ones when they
// become Python texts; longer ones are mostly unique.
inline constexpr size_t kSharedCellLength = 24;

// One cell of a result row, with a hash of its text (0 for a longer cell
// than kSharedCellLength) for the one thread that turns the cells into
// Python objects.
struct ResultCell {
  size_t offset;
  size_t length;
  uint64_t hash;
};

// A batch of a frame's rows cut into whole spells, with the results of
// grouping them. The rows are read from blocks that the batch holds.
struct SpellBatch {
  struct Row {
    const CellBlock* block;
    size_t row;  // in the block
  };
  struct Spell {
    size_t first = 0;  // index into rows
    size_t count = 0;
    std::string group;  // the mode of the request
    // krv-group's CSV output rows for the spell, as cells: `result` holds
    // their texts one after the other (unquoted), `cells` kResultColumns
    // spans into it per row.
    std::string result;
    std::vector<ResultCell> cells;
    // A piece of a spell with more rows than the limit: not grouped, and
    // counted (as refused) for its first piece only.
    bool tooLong = false;
    bool firstPiece = false;
    // What its answer says of the frame's habits, each at its row's frame
    // position.
    std::vector<host::ExportHabit> habits;
  };
  std::vector<Row> rows;
  std::vector<std::shared_ptr<const CellBlock>> blocks;  // those that rows point into
  std::vector<Spell> spells;  // only spells[0, spellCount) belong to it
  size_t spellCount = 0;

  void Clear() {
    rows.clear();
    blocks.clear();
    spellCount = 0;
  }
};

// Groups the spells of batches for a fixed set of worker threads (those of
// the ordered executor that drives it): each spell's rows are taken out of
// their blocks, its request is built by the host layer's CsvLayout, grouped
// through the plug-in and written as krv-group's CSV result rows
// (CsvResultWriter), and counted in krv-group's Summary. It does not touch
// Python and runs without the GIL.
class BatchGrouper {
 public:
  // `layout` must outlive the grouper. `workers` is raised to 1 when 0.
  // `tooLongReason` is the Errors text of the rows of a spell that is too long.
  // `modes` (KnownFields::modes, for the habits of the frame's Group
  // cells) must outlive the grouper too.
  BatchGrouper(const host::CsvLayout& layout, host::ExportCall::Export process, unsigned workers, bool summary,
               std::string tooLongReason, const std::map<std::string, uint64_t, std::less<>>& modes);
  ~BatchGrouper();

  // Fills the results of spell `index` of `batch` on worker `worker` (in
  // [0, workers)): calls for one worker must not overlap, calls for others
  // may. Throws what the call of the export threw, or for a response that
  // cannot be received.
  void GroupSpell(SpellBatch& batch, size_t index, unsigned worker);

  // The counts of everything grouped so far, merged over the threads.
  group::Summary Summary() const;

 private:
  // What each worker keeps from one spell to the next.
  struct Worker;

  const host::CsvLayout& layout_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<group::Summary> summaries_;
  bool summary_;
  std::string tooLongReason_;
};

}  // namespace krv::python

#endif  // KRV_PYTHON_NATIVE_BATCH_GROUPER_H_
