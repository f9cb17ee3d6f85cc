// krv._native: groups a whole DataFrame in native code. Python hands over the
// frame's columns a slice at a time; the rows are cut into spells, grouped on
// a pool of threads without the GIL while the next batch is read, and come
// back as the ten result columns of krv-group --csv, written by krv-group's
// own layout and result code.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "batch_grouper.h"
#include "common/tool_error.h"

namespace py = pybind11;

namespace krv::python {
namespace {

constexpr size_t kBatchRows = 8192;
constexpr size_t kChunkRows = 65536;
constexpr size_t kResultColumns = 10;
// Longer cells are mostly unique; caching them would only cost memory.
constexpr size_t kCachedCellLength = 24;

std::string Utf8(PyObject* text) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) return std::string(data, size);
  // Lone surrogates (bytes that were not UTF-8 when read) go back to bytes.
  PyErr_Clear();
  py::object bytes = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text, "utf-8", "surrogateescape"));
  if (!bytes) throw py::error_already_set();
  return std::string(PyBytes_AS_STRING(bytes.ptr()), PyBytes_GET_SIZE(bytes.ptr()));
}

// Reads the frame's cells as texts, with the rules of the Python path: a
// text as it is, None, NaN and the given missing-value objects as "", a whole
// number in decimal; anything else goes to `fallback(row, column, value)`,
// which returns its text or raises the package's LayoutError.
class CellReader {
 public:
  CellReader(py::object chunk, py::object fallback, py::tuple missing, size_t columns, size_t rows)
      : chunk_(std::move(chunk)), fallback_(std::move(fallback)), missing_(std::move(missing)),
        columns_(columns), rows_(rows) {}

  size_t rows() const { return rows_; }

  // Reads row `row` (rows are read in order) into *cells. Needs the GIL.
  void Read(size_t row, std::vector<std::string>* cells) {
    if (row < start_ || row >= end_) Load(row);
    cells->resize(columns_);
    for (size_t column = 0; column < columns_; ++column) {
      const Column& source = data_[column];
      PyObject* value = *reinterpret_cast<PyObject* const*>(source.data + (row - start_) * source.stride);
      Text(value, row, column, &(*cells)[column]);
    }
  }

 private:
  struct Column {
    const char* data;
    ptrdiff_t stride;
  };

  void Load(size_t row) {
    start_ = row;
    end_ = std::min(rows_, row + kChunkRows);
    arrays_ = chunk_(start_, end_);
    if (py::len(arrays_) != columns_) throw std::runtime_error("the frame's slice has the wrong number of columns");
    data_.clear();
    for (py::handle item : arrays_) {
      auto array = py::reinterpret_borrow<py::array>(item);
      if (array.dtype().kind() != 'O' || array.ndim() != 1 ||
          static_cast<size_t>(array.shape(0)) != end_ - start_) {
        throw std::runtime_error("the frame's slice is not a column of objects");
      }
      data_.push_back({static_cast<const char*>(array.data()), array.strides(0)});
    }
  }

  void Text(PyObject* value, size_t row, size_t column, std::string* out) {
    if (PyUnicode_CheckExact(value) && PyUnicode_IS_COMPACT_ASCII(value)) {
      // Most cells: ASCII texts, many of them empty, read in place.
      out->assign(static_cast<const char*>(PyUnicode_DATA(value)),
                  static_cast<size_t>(PyUnicode_GET_LENGTH(value)));
      return;
    }
    if (PyUnicode_Check(value)) {
      Py_ssize_t size = 0;
      if (const char* data = PyUnicode_AsUTF8AndSize(value, &size)) {
        out->assign(data, static_cast<size_t>(size));
      } else {
        *out = Utf8(value);
      }
      return;
    }
    if (value == Py_None || (PyFloat_Check(value) && std::isnan(PyFloat_AS_DOUBLE(value)))) {
      out->clear();
      return;
    }
    if (PyLong_Check(value) && !PyBool_Check(value)) {
      py::object text = py::reinterpret_steal<py::object>(PyObject_Str(value));
      if (!text) throw py::error_already_set();
      *out = Utf8(text.ptr());
      return;
    }
    for (py::handle missing : missing_) {
      if (missing.ptr() == value) {
        out->clear();
        return;
      }
    }
    py::object text = fallback_(row, column, py::handle(value));
    if (!PyUnicode_Check(text.ptr())) throw std::runtime_error("the cell fallback did not return a text");
    *out = Utf8(text.ptr());
  }

  py::object chunk_;
  py::object fallback_;
  py::tuple missing_;
  size_t columns_;
  size_t rows_;
  size_t start_ = 0;
  size_t end_ = 0;
  py::object arrays_;
  std::vector<Column> data_;
};

// Cuts the frame's rows into batches of whole spells, as krv-group cuts a
// CSV input: rows whose cells are all empty are skipped; consecutive rows
// with the same non-empty SpellId and the same Group cell form one spell.
class SpellCutter {
 public:
  SpellCutter(const group::CsvLayout& layout, CellReader& reader, std::string mode, size_t maxSpellRows)
      : layout_(layout), reader_(reader), mode_(std::move(mode)), maxSpellRows_(maxSpellRows) {}

  // Spells whose SpellId an earlier spell had, separated by other rows:
  // (row, the earlier spell's first row, SpellId) for the first
  // kSplitReports of them, and how many there were.
  static constexpr size_t kSplitReports = 100;
  struct Split {
    size_t row;
    size_t first;
    std::string spellId;
  };
  const std::vector<Split>& splits() const { return splits_; }
  uint64_t splitCount() const { return splitCount_; }

  // Spells not grouped for having more than the limit's rows: (first row,
  // SpellId).
  const std::vector<std::pair<size_t, std::string>>& tooLong() const { return tooLong_; }

  // Fills `batch` with about kBatchRows rows of whole spells and
  // `positions` with their row numbers in the frame. A spell of more than
  // `maxSpellRows` rows comes in pieces of at most that many rows, none of
  // them grouped, as krv-group cuts it. Needs the GIL.
  void Fill(SpellBatch& batch, std::vector<size_t>* positions) {
    batch.Clear();
    positions->clear();
    openInBatch_ = false;
    for (;;) {
      if (!pending_ && !ReadPending()) return;
      const bool continues = ContinuesOpenSpell();
      SpellBatch::Spell* spell = batch.spellCount > 0 ? &batch.spells[batch.spellCount - 1] : nullptr;
      if (!(continues && openInBatch_ && openRows_ < maxSpellRows_)) {
        if (continues && !openTooLong_ && openInBatch_) {
          // The spell so far is the first piece of one that is too long;
          // it is still in this batch, not yet grouped.
          spell->tooLong = true;
          spell->firstPiece = true;
          openTooLong_ = true;
          tooLong_.emplace_back(openFirstPosition_, openSpellId_);
        }
        if (batch.used >= kBatchRows) return;
        if (batch.spellCount == batch.spells.size()) batch.spells.emplace_back();
        spell = &batch.spells[batch.spellCount++];
        spell->first = batch.used;
        spell->count = 0;
        spell->tooLong = continues;
        spell->firstPiece = false;
        if (!continues) Open();
        spell->group = openMode_;
        openRows_ = 0;
        openInBatch_ = true;
      }
      if (batch.used == batch.rows.size()) batch.rows.emplace_back();
      std::swap(batch.rows[batch.used++], pendingRow_);
      positions->push_back(pendingPosition_);
      ++spell->count;
      ++openRows_;
      pending_ = false;
    }
  }

 private:
  bool ReadPending() {
    while (next_ < reader_.rows()) {
      pendingPosition_ = next_;
      reader_.Read(next_++, &pendingRow_.cells);
      for (const std::string& cell : pendingRow_.cells) {
        if (!cell.empty()) return pending_ = true;
      }
    }
    return false;
  }

  // Rows of one SpellId that other rows separate become two spells, which
  // is never what an extract meant: they are noted for a warning.
  void NoteSpellStart() {
    const std::string_view spellId = layout_.SpellId(pendingRow_);
    if (spellId.empty() || spellId == previousSpellId_) return;  // a change of Group only
    previousSpellId_.assign(spellId);
    auto [seen, added] = spellStarts_.try_emplace(previousSpellId_, pendingPosition_);
    if (added) return;
    if (++splitCount_ <= kSplitReports) splits_.push_back({pendingPosition_, seen->second, previousSpellId_});
  }

  // Starts a spell at the pending row.
  void Open() {
    openSpellId_.assign(layout_.SpellId(pendingRow_));
    openGroup_.assign(layout_.Group(pendingRow_));
    openFirstPosition_ = pendingPosition_;
    openTooLong_ = false;
    const std::string_view groupCell = layout_.Group(pendingRow_);
    openMode_ = groupCell.empty() ? mode_ : std::string(groupCell);
    NoteSpellStart();
  }

  // Whether the pending row joins the open spell: the same non-empty
  // SpellId and the same Group cell.
  bool ContinuesOpenSpell() const {
    return !openSpellId_.empty() && layout_.SpellId(pendingRow_) == openSpellId_ &&
           layout_.Group(pendingRow_) == openGroup_;
  }

  const group::CsvLayout& layout_;
  CellReader& reader_;
  std::string mode_;
  size_t next_ = 0;
  bool pending_ = false;
  group::CsvRow pendingRow_;
  size_t pendingPosition_ = 0;
  size_t maxSpellRows_;
  // The spell the last row joined, which may have begun in an earlier batch.
  std::string openSpellId_;
  std::string openGroup_;
  std::string openMode_;
  size_t openFirstPosition_ = 0;
  size_t openRows_ = 0;
  bool openInBatch_ = false;
  bool openTooLong_ = false;
  std::vector<std::pair<size_t, std::string>> tooLong_;
  std::string previousSpellId_;
  std::unordered_map<std::string, size_t> spellStarts_;
  std::vector<Split> splits_;
  uint64_t splitCount_ = 0;
};

// Turns krv-group's CSV result rows back into Python texts, column by
// column, sharing one object among equal short cells.
class ResultColumns {
 public:
  ResultColumns() : lists_(kResultColumns), caches_(kResultColumns) {}

  // Appends the rows of `text` (as CsvResultWriter writes them). Needs the GIL.
  void Append(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
      for (size_t column = 0; column < kResultColumns; ++column) {
        cell_.clear();
        if (at < text.size() && text[at] == '"') {
          for (++at; at < text.size(); ++at) {
            if (text[at] == '"') {
              if (at + 1 < text.size() && text[at + 1] == '"') {
                cell_ += '"';
                ++at;
              } else {
                ++at;
                break;
              }
            } else {
              cell_ += text[at];
            }
          }
        } else {
          const size_t end = text.find_first_of(",\n", at);
          cell_.assign(text.substr(at, end - at));
          at = end;
        }
        lists_[column].append(Object(column));
        ++at;  // the ',' or the line feed
      }
    }
  }

  py::list Take() {
    py::list columns;
    for (py::list& list : lists_) columns.append(std::move(list));
    return columns;
  }

 private:
  py::object Object(size_t column) {
    if (cell_.size() > kCachedCellLength) return Decode();
    auto [entry, added] = caches_[column].try_emplace(cell_);
    if (added) entry->second = Decode();
    return entry->second;
  }

  py::object Decode() const {
    PyObject* text = PyUnicode_DecodeUTF8(cell_.data(), static_cast<Py_ssize_t>(cell_.size()), "surrogateescape");
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
  }

  std::vector<py::list> lists_;
  std::vector<std::unordered_map<std::string, py::object>> caches_;
  std::string cell_;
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

// Joins a grouping thread however the caller leaves, without holding the GIL.
class Joiner {
 public:
  explicit Joiner(std::thread& thread) : thread_(thread) {}
  ~Joiner() { Join(); }
  void Join() {
    if (!thread_.joinable()) return;
    py::gil_scoped_release release;
    thread_.join();
  }

 private:
  std::thread& thread_;
};

py::tuple GroupFrame(uintptr_t processAddress, const std::vector<std::string>& header, size_t rows,
                     py::object chunk, py::object fallback, py::tuple missing, const std::string& mode,
                     unsigned threads, bool wantSummary, size_t maxSpellRows) {
  if (maxSpellRows == 0) throw std::invalid_argument("max_spell_rows must be at least 1");
  if (processAddress == 0) throw std::invalid_argument("no CS_Process address");
  const auto process = reinterpret_cast<ProcessFunction>(processAddress);
  // The package has checked the columns with the same rules; a refusal here
  // would be a fault of ours, reported as such.
  std::unique_ptr<group::CsvLayout> layout;
  try {
    layout = std::make_unique<group::CsvLayout>(header, "the frame's columns", 1);
  } catch (const tools::ToolError& error) {
    throw std::runtime_error(error.what());
  }
  CellReader reader(std::move(chunk), std::move(fallback), std::move(missing), header.size(), rows);
  SpellCutter cutter(*layout, reader, mode, maxSpellRows);
  BatchGrouper grouper(*layout, process, threads, wantSummary,
                       "not grouped: the spell has more than " + std::to_string(maxSpellRows) +
                           " rows (--max-spell-rows)");
  ResultColumns results;
  std::vector<size_t> positions;
  positions.reserve(rows);

  // Two batches: while the pool groups one, this thread hands out the
  // results of the one before and reads the next.
  SpellBatch batches[2];
  std::vector<size_t> batchPositions[2];
  int filling = 0;
  bool grouping = false;  // whether batches[1 - filling] is on the pool
  std::thread worker;
  std::exception_ptr failure;
  Joiner joiner(worker);
  for (;;) {
    cutter.Fill(batches[filling], &batchPositions[filling]);
    // Ctrl-C ends a long run between batches (the joiner waits for the pool).
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (grouping) {
      joiner.Join();
      if (failure) std::rethrow_exception(failure);
    }
    const bool more = batches[filling].spellCount > 0;
    if (more) {
      SpellBatch& next = batches[filling];
      worker = std::thread([&grouper, &next, &failure] {
        try {
          grouper.Group(next);
        } catch (...) {
          failure = std::current_exception();
        }
      });
    }
    if (grouping) {
      const SpellBatch& done = batches[1 - filling];
      for (size_t i = 0; i < done.spellCount; ++i) results.Append(done.spells[i].result);
      const std::vector<size_t>& donePositions = batchPositions[1 - filling];
      positions.insert(positions.end(), donePositions.begin(), donePositions.end());
    }
    grouping = more;
    if (!more) break;
    filling = 1 - filling;
  }
  py::object summary = py::none();
  if (wantSummary) summary = SummaryDict(grouper.Summary());
  py::list splits;
  for (const SpellCutter::Split& split : cutter.splits()) {
    splits.append(py::make_tuple(split.row, split.first, Text(split.spellId)));
  }
  py::list tooLong;
  for (const auto& [row, spellId] : cutter.tooLong()) tooLong.append(py::make_tuple(row, Text(spellId)));
  return py::make_tuple(results.Take(), py::cast(positions), summary, splits, cutter.splitCount(), tooLong);
}

}  // namespace
}  // namespace krv::python

PYBIND11_MODULE(_native, module) {
  module.doc() = "Native grouping of whole frames for the krv package.";
  module.def("group_frame", &krv::python::GroupFrame, py::arg("process_address"), py::arg("header"),
             py::arg("rows"), py::arg("chunk"), py::arg("fallback"), py::arg("missing"), py::arg("mode"),
             py::arg("threads"), py::arg("summary"), py::arg("max_spell_rows"),
             "Groups `rows` rows of a frame; returns (ten result columns, the row positions grouped, "
             "the summary's counts or None, the first spells split by other rows as (row, first row, "
             "SpellId), how many were split, the spells too long to group as (first row, SpellId)).");
}
