// krv._native: groups a whole DataFrame in native code. Python hands over the
// frame's columns a slice at a time; the one thread that holds the GIL copies
// the cells' texts out of them a column at a time (FrameReader) and cuts the
// rows into spells (with the host layer's SpellCutter, krv-group's rule),
// which the host layer's ordered executor groups on its threads without the
// GIL while the next batch is read. The results come back as the ten result
// columns of krv-group --csv, written by the same layout and result code as
// the tool's, split into cells on those threads and turned into Python texts
// on the GIL's thread.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "batch_grouper.h"
#include "frame_reader.h"
#include "common/tool_error.h"
#include "host/export_habit_tally.h"
#include "host/spell_cutter.h"
#include "host/ordered_executor.h"

namespace py = pybind11;

namespace krv::python {
namespace {

constexpr size_t kBatchRows = 8192;
// Spells split by other rows named in warnings; the rest are counted.
constexpr size_t kSplitReports = 100;

// A spell split from an earlier one of its SpellId by other rows: its first
// row, and that of the earliest spell of the SpellId.
struct Split {
  size_t row;
  size_t first;
  std::string spellId;
};

// Cuts the frame's rows into batches of whole spells with the host layer's
// SpellCutter, as krv-group cuts a CSV input: rows whose cells are all empty
// are skipped, and the others are fed to the cutter in order.
class BatchCutter {
 public:
  // `spellId` and `group`: the positions of those columns, if any.
  BatchCutter(std::optional<size_t> spellId, std::optional<size_t> group, FrameReader& reader, std::string mode,
              size_t maxSpellRows)
      : spellIdColumn_(spellId), groupColumn_(group), reader_(reader), mode_(std::move(mode)),
        cutter_(maxSpellRows) {}

  // The first kSplitReports split spells in row order, and how many there
  // were. Once, after the last Fill.
  const std::vector<Split>& splits() const { return splits_; }
  uint64_t splitCount() const { return cutter_.splits(); }

  // Spells not grouped for having more than the limit's rows: (first row,
  // SpellId).
  const std::vector<std::pair<size_t, std::string>>& tooLong() const { return tooLong_; }

  // Fills `batch` with about kBatchRows rows of whole spells and
  // `positions` with their row numbers in the frame. A spell of more than
  // the limit's rows comes in pieces of at most that many rows, none of
  // them grouped, as krv-group cuts it. Needs the GIL.
  void Fill(SpellBatch& batch, std::vector<size_t>* positions) {
    batch.Clear();
    positions->clear();
    for (;;) {
      if (!pending_ && !ReadPending()) return;
      SpellBatch::Spell* spell = batch.spellCount > 0 ? &batch.spells[batch.spellCount - 1] : nullptr;
      if (cut_ != host::SpellCutter::Cut::kJoins) {
        if (cut_ == host::SpellCutter::Cut::kContinues && !openTooLong_) {
          // The spell so far is the first piece of one that is too long; a
          // batch ends only where a spell or a piece does, so it is still in
          // this batch, not yet grouped.
          spell->tooLong = true;
          spell->firstPiece = true;
          openTooLong_ = true;
          tooLong_.emplace_back(openFirstPosition_, std::string(cutter_.spellId()));
        }
        if (batch.rows.size() >= kBatchRows) return;
        if (batch.spellCount == batch.spells.size()) batch.spells.emplace_back();
        spell = &batch.spells[batch.spellCount++];
        spell->first = batch.rows.size();
        spell->count = 0;
        spell->tooLong = cut_ == host::SpellCutter::Cut::kContinues;
        spell->firstPiece = false;
        if (cut_ == host::SpellCutter::Cut::kStarts) Open();
        spell->group = openMode_;
        // The row now belongs to the spell that was opened for it.
        cut_ = host::SpellCutter::Cut::kJoins;
      }
      batch.rows.push_back(pendingRow_);
      if (batch.blocks.empty() || batch.blocks.back().get() != pendingRow_.block) batch.blocks.push_back(block_);
      positions->push_back(pendingPosition_);
      ++spell->count;
      pending_ = false;
    }
  }

 private:
  bool ReadPending() {
    while (next_ < reader_.rows()) {
      if (!block_ || next_ >= block_->first() + block_->rows()) block_ = reader_.Read(next_);
      const size_t row = next_ - block_->first();
      pendingPosition_ = next_++;
      if (!block_->Blank(row)) {
        pendingRow_ = {block_.get(), row};
        cut_ = cutter_.Take(Cell(spellIdColumn_), Cell(groupColumn_), pendingPosition_);
        return pending_ = true;
      }
    }
    return false;
  }

  std::string_view Cell(std::optional<size_t> column) const {
    return column ? pendingRow_.block->Cell(pendingRow_.row, *column) : std::string_view();
  }

  // Starts a spell at the pending row, which the cutter has started.
  void Open() {
    openFirstPosition_ = pendingPosition_;
    openTooLong_ = false;
    const std::string_view groupCell = cutter_.group();
    openMode_.assign(groupCell.empty() ? std::string_view(mode_) : groupCell);
    if (cutter_.split() && splits_.size() < kSplitReports) {
      splits_.push_back({pendingPosition_, static_cast<size_t>(*cutter_.split()), std::string(cutter_.spellId())});
    }
  }

  std::optional<size_t> spellIdColumn_;
  std::optional<size_t> groupColumn_;
  FrameReader& reader_;
  std::string mode_;
  host::SpellCutter cutter_;
  size_t next_ = 0;
  // The block being read, and the row read last but not yet in a batch,
  // with where the cutter put it.
  std::shared_ptr<const CellBlock> block_;
  bool pending_ = false;
  SpellBatch::Row pendingRow_{};
  size_t pendingPosition_ = 0;
  host::SpellCutter::Cut cut_ = host::SpellCutter::Cut::kStarts;
  // The spell the last row joined, which may have begun in an earlier batch.
  std::string openMode_;
  size_t openFirstPosition_ = 0;
  bool openTooLong_ = false;
  std::vector<std::pair<size_t, std::string>> tooLong_;
  std::vector<Split> splits_;
};

// Turns the result cells into ten numpy arrays of Python texts, one per
// result column, sharing one object among equal short cells of a column.
class ResultColumns {
 public:
  // Room for `rows` result rows. Needs the GIL, as every call does.
  explicit ResultColumns(size_t rows) : rows_(rows), caches_(kResultColumns, std::vector<Slot>(kCacheSlots)) {
    for (size_t column = 0; column < kResultColumns; ++column) {
      // numpy fills a new array of objects with null pointers, which it
      // skips when the array goes; every slot handed out is filled first.
      py::array& array = arrays_.emplace_back(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows)});
      data_.push_back(static_cast<PyObject**>(array.mutable_data()));
    }
  }

  // Appends the result rows of `spell`.
  void Append(const SpellBatch::Spell& spell) {
    const std::vector<ResultCell>& cells = spell.cells;
    if (cells.size() % kResultColumns != 0 || cells.size() / kResultColumns > rows_ - count_) {
      throw std::runtime_error("a spell's result rows do not have the result columns");
    }
    for (size_t at = 0; at < cells.size(); at += kResultColumns, ++count_) {
      for (size_t column = 0; column < kResultColumns; ++column) {
        data_[column][count_] = Object(column, cells[at + column], spell.result);
      }
    }
  }

  // The ten columns of the rows appended.
  py::list Take() {
    py::list columns;
    for (py::array& array : arrays_) {
      if (count_ == rows_) {
        columns.append(array);
      } else {
        columns.append(array[py::slice(0, static_cast<py::ssize_t>(count_), 1)].attr("copy")());
      }
    }
    return columns;
  }

 private:
  // A direct-mapped cache of each column's recent short cells.
  static constexpr size_t kCacheSlots = 4096;
  struct Slot {
    size_t hash = 0;
    std::string text;
    py::object object;
  };

  // A new reference to the text of `cell`.
  PyObject* Object(size_t column, const ResultCell& cell, const std::string& texts) {
    const std::string_view text(texts.data() + cell.offset, cell.length);
    if (text.size() > kSharedCellLength) return Decode(text);
    Slot& slot = caches_[column][cell.hash % kCacheSlots];
    if (!slot.object || slot.hash != cell.hash || slot.text != text) {
      slot.object = py::reinterpret_steal<py::object>(Decode(text));
      slot.hash = cell.hash;
      slot.text.assign(text);
    }
    return slot.object.inc_ref().ptr();
  }

  static PyObject* Decode(std::string_view text) {
    PyObject* object = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    if (object == nullptr) throw py::error_already_set();
    return object;
  }

  size_t rows_;
  size_t count_ = 0;
  std::vector<py::array> arrays_;
  std::vector<PyObject**> data_;
  std::vector<std::vector<Slot>> caches_;
};

py::str Text(const std::string& text) {
  PyObject* object = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(object);
}

// Every count of krv-group's Summary, in the members of its JSON report.
py::dict SummaryDict(const group::Summary& summary) {
  py::dict result;
  result["CasesRead"] = summary.cases();
  result["Grouped"] = summary.grouped();
  result["Successful"] = summary.successful();
  result["WithErrors"] = summary.withErrors();
  result["Malformed"] = summary.malformed();
  py::list errors;
  for (const auto& [key, count] : summary.errors()) {
    py::dict entry;
    entry["Field"] = Text(key.first);
    entry["Message"] = Text(key.second);
    entry["Count"] = count;
    errors.append(entry);
  }
  result["Errors"] = errors;
  py::list lines;
  for (const auto& [line, count] : summary.dominantServiceLines()) {
    py::dict entry;
    entry["DominantServiceLine"] = Text(line);
    entry["Count"] = count;
    lines.append(entry);
  }
  result["DominantServiceLines"] = lines;
  return result;
}

// The position of the column named `name` (the layout has refused a name
// given twice).
std::optional<size_t> Position(const std::vector<std::string>& header, std::string_view name) {
  const auto found = std::find(header.begin(), header.end(), name);
  if (found == header.end()) return std::nullopt;
  return static_cast<size_t>(found - header.begin());
}

py::tuple GroupFrame(uintptr_t processAddress, const std::vector<std::string>& header, size_t rows,
                     py::object chunk, py::object fallback, py::tuple missing, const std::string& mode,
                     unsigned threads, bool wantSummary, size_t maxSpellRows,
                     const std::map<std::string, uint64_t, std::less<>>& modes) {
  if (maxSpellRows == 0) throw std::invalid_argument("max_spell_rows must be at least 1");
  if (processAddress == 0) throw std::invalid_argument("no CS_Process address");
  const auto process = reinterpret_cast<host::ExportCall::Export>(processAddress);
  // The package has checked the columns with the same rules; a refusal here
  // would be a fault of ours, reported as such.
  std::unique_ptr<host::CsvLayout> layout;
  try {
    layout = std::make_unique<host::CsvLayout>(header, "the frame's columns", 1);
  } catch (const tools::ToolError& error) {
    throw std::runtime_error(error.what());
  }
  FrameReader reader(std::move(chunk), std::move(fallback), std::move(missing), header.size(), rows);
  BatchCutter cutter(Position(header, "SpellId"), Position(header, "Group"), reader, mode, maxSpellRows);
  // Two batches, read and written on this thread, which holds the GIL only
  // for them: while the workers group one, this thread hands out the
  // results of the one before and reads the next.
  host::OrderedExecutor executor({.workers = threads, .slots = 2, .writeOnCaller = true});
  BatchGrouper grouper(*layout, process, executor.workers(), wantSummary,
                       "not grouped: " + host::SpellCutter::LongSpellReason(maxSpellRows), modes);
  host::ExportHabitTally habits;
  ResultColumns results(rows);
  std::vector<size_t> positions;
  positions.reserve(rows);

  std::vector<SpellBatch> batches(executor.slots());
  std::vector<std::vector<size_t>> batchPositions(executor.slots());
  host::OrderedExecutor::Stages stages;
  stages.read = [&](size_t slot) -> size_t {
    py::gil_scoped_acquire gil;
    cutter.Fill(batches[slot], &batchPositions[slot]);
    // Ctrl-C ends a long run between batches (the batches read before are
    // still grouped, then the run ends with the interrupt).
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    return batches[slot].spellCount;
  };
  stages.work = [&](size_t slot, size_t index, unsigned worker) -> uint64_t {
    grouper.GroupSpell(batches[slot], index, worker);
    return 0;
  };
  // Without a budget every batch comes whole: first is 0.
  stages.write = [&](size_t slot, size_t, size_t count) {
    py::gil_scoped_acquire gil;
    const SpellBatch& done = batches[slot];
    for (size_t i = 0; i < count; ++i) {
      results.Append(done.spells[i]);
      if (!done.spells[i].habits.empty()) habits.Add(done.spells[i].habits, {});
    }
    const std::vector<size_t>& donePositions = batchPositions[slot];
    positions.insert(positions.end(), donePositions.begin(), donePositions.end());
  };
  {
    py::gil_scoped_release release;
    executor.Run(stages);
  }
  py::object summary = py::none();
  if (wantSummary) summary = SummaryDict(grouper.Summary());
  py::list splits;
  const uint64_t splitCount = cutter.splitCount();
  for (const Split& split : cutter.splits()) {
    splits.append(py::make_tuple(split.row, split.first, Text(split.spellId)));
  }
  py::list tooLong;
  for (const auto& [row, spellId] : cutter.tooLong()) tooLong.append(py::make_tuple(row, Text(spellId)));
  py::list habitList;
  for (const host::ExportHabitTally::Entry& entry : habits.Entries()) {
    habitList.append(py::make_tuple(entry.line, Text(entry.Message())));
  }
  return py::make_tuple(results.Take(), py::array_t<size_t>(positions.size(), positions.data()), summary, splits,
                        splitCount, tooLong, habitList);
}

}  // namespace
}  // namespace krv::python

PYBIND11_MODULE(_native, module) {
  module.doc() = "Native grouping of whole frames for the krv package.";
  module.def("group_frame", &krv::python::GroupFrame, py::arg("process_address"), py::arg("header"),
             py::arg("rows"), py::arg("chunk"), py::arg("fallback"), py::arg("missing"), py::arg("mode"),
             py::arg("threads"), py::arg("summary"), py::arg("max_spell_rows"), py::arg("modes"),
             "Groups `rows` rows of a frame; returns (ten result columns, the row positions grouped, "
             "the summary's counts or None, the first spells split by other rows as (row, first row, "
             "SpellId), how many were split, the spells too long to group as (first row, SpellId), the "
             "export habits found as (first row, warning)). `modes` maps each mode's name to its MaxEpisodes.");
}
