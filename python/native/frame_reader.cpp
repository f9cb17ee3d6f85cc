/*
 * Copies Python object columns into plain UTF-8 blocks that can be used without the GIL. Read
 * loads a slice of the frame when needed, picks a block nobody else holds and fills it column by
 * column. ASCII texts are copied directly, while other values go through AppendOther. Two
 * conditions are handled only after cells have been read: a text buffer too large for its offsets
 * restarts the block with fewer rows, and a refused cell is raised once the columns have been
 * scanned.
 */
#include "frame_reader.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace py = pybind11;

namespace krv::python {
namespace {

// A block's rows: enough that reading a column is one long pass, few enough
// that the blocks in flight stay small.
constexpr size_t kBlockRows = 8192;
// Rows per slice of the frame's columns that the package hands over.
constexpr size_t kChunkRows = 65536;

// Thrown when a block's texts outgrow its 32-bit offsets; the block is then
// read again with fewer rows.
struct Overflow {};

std::string Utf8(PyObject* text) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) return std::string(data, size);
  // Lone surrogates (bytes that were not UTF-8 when read) go back to bytes.
  PyErr_Clear();
  // With surrogateescape, U+DCFF becomes the byte 0xFF again. A surrogate outside U+DC80 to U+DCFF
  // still fails here.
  py::object bytes = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text, "utf-8", "surrogateescape"));
  if (!bytes) throw py::error_already_set();
  return std::string(PyBytes_AS_STRING(bytes.ptr()), PyBytes_GET_SIZE(bytes.ptr()));
}

}  // namespace

FrameReader::FrameReader(py::object chunk, py::object fallback, py::tuple missing, size_t columns, size_t rows)
    : chunk_(std::move(chunk)), fallback_(std::move(fallback)), missing_(std::move(missing)), columns_(columns),
      rows_(rows) {}

void FrameReader::LoadChunk(size_t first) {
  chunkStart_ = first;
  chunkEnd_ = std::min(rows_, first + kChunkRows);
  // The member keeps the arrays alive, because data_ holds bare pointers into their memory.
  arrays_ = chunk_(chunkStart_, chunkEnd_);
  if (py::len(arrays_) != columns_) throw std::runtime_error("the frame's slice has the wrong number of columns");
  data_.clear();
  for (py::handle item : arrays_) {
    auto array = py::reinterpret_borrow<py::array>(item);
    // ReadColumn reads each element as a PyObject pointer, which is valid only for the object
    // dtype.
    if (array.dtype().kind() != 'O' || array.ndim() != 1 ||
        static_cast<size_t>(array.shape(0)) != chunkEnd_ - chunkStart_) {
      throw std::runtime_error("the frame's slice is not a column of objects");
    }
    data_.push_back({static_cast<const char*>(array.data()), array.strides(0)});
  }
}

std::shared_ptr<CellBlock> FrameReader::FreeBlock() {
  for (const std::shared_ptr<CellBlock>& block : blocks_) {
    // A count of 1 means that only blocks_ still holds the block, so it may be overwritten.
    if (block.use_count() == 1) return block;
  }
  return blocks_.emplace_back(std::make_shared<CellBlock>());
}

std::shared_ptr<const CellBlock> FrameReader::Read(size_t first) {
  if (first >= rows_) throw std::out_of_range("no frame row to read");
  if (first < chunkStart_ || first >= chunkEnd_) LoadChunk(first);
  std::shared_ptr<CellBlock> block = FreeBlock();
  // A block never crosses the slice's end: with a slice of [0, 65536), a read from 61440 gets 4096
  // rows.
  size_t rows = std::min(kBlockRows, chunkEnd_ - first);
  for (;;) {
    block->first_ = first;
    block->rows_ = rows;
    block->columns_ = columns_;
    block->cells_.resize(rows * columns_);
    block->filled_.assign(rows, 0);
    block->textSize_ = 0;
    // Starts empty on each attempt, so a refusal found in rows that a smaller block no longer
    // covers is forgotten until those rows are read.
    std::optional<Refused> refused;
    try {
      for (size_t column = 0; column < columns_; ++column) ReadColumn(*block, column, &refused);
    } catch (const Overflow&) {
      if (rows == 1) {
        throw std::length_error("row " + std::to_string(first + 1) + " of the frame holds more than 4 GiB of text");
      }
      // Rounding up still shrinks any count above 1, for example 3, 2, 1, so the loop ends.
      rows = (rows + 1) / 2;
      continue;
    }
    // Raised only after the column loop, since a later column may refuse an earlier row: row 2 of
    // column 3 wins over row 5 of column 0.
    if (refused) throw refused->error;
    return block;
  }
}

void FrameReader::ReadColumn(CellBlock& block, size_t column, std::optional<Refused>* refused) {
  const Column& source = data_[column];
  // The stride is in bytes and need not equal the pointer size, as a column may be a view into a
  // wider array.
  const char* at = source.data + static_cast<ptrdiff_t>(block.first_ - chunkStart_) * source.stride;
  // Equal cells are often one object (pandas shares the texts it reads, and
  // "" is one object): the span of the cell before is taken again.
  PyObject* previous = nullptr;
  CellBlock::Span span{0, 0};
  for (size_t row = 0; row < block.rows_; ++row, at += source.stride) {
    PyObject* value = *reinterpret_cast<PyObject* const*>(at);
    if (value != previous) {
      // Compact ASCII data is already valid UTF-8, so it is copied without an encoding step.
      if (PyUnicode_CheckExact(value) && PyUnicode_IS_COMPACT_ASCII(value)) {
        span = Append(block, static_cast<const char*>(PyUnicode_DATA(value)),
                      static_cast<size_t>(PyUnicode_GET_LENGTH(value)));
      } else if (!AppendOther(block, value, block.first_ + row, column, &span, refused)) {
        return;  // the block is refused; later cells of this column cannot come first
      }
      previous = value;
    }
    block.cells_[row * columns_ + column] = span;
    block.filled_[row] |= static_cast<uint8_t>(span.length != 0);
  }
}

CellBlock::Span FrameReader::Append(CellBlock& block, const char* data, size_t length) {
  if (length == 0) return {0, 0};
  const size_t offset = block.textSize_;
  // Subtracting avoids a wrapping sum. At offset 4294967290 there is room for 5 bytes, and a
  // length of 6 throws.
  if (length > std::numeric_limits<uint32_t>::max() - offset) throw Overflow{};
  if (length > block.text_.size() - offset) {
    // Doubling keeps repeated growth cheap, with 64 KiB as the smallest size. Spans store offsets,
    // so they survive the buffer moving.
    block.text_.resize(std::max({block.text_.size() * 2, offset + length, size_t{1} << 16}));
  }
  std::memcpy(block.text_.data() + offset, data, length);
  block.textSize_ += length;
  return {static_cast<uint32_t>(offset), static_cast<uint32_t>(length)};
}

bool FrameReader::AppendOther(CellBlock& block, PyObject* value, size_t row, size_t column, CellBlock::Span* span,
                              std::optional<Refused>* refused) {
  if (PyUnicode_Check(value)) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(value, &size)) {
      *span = Append(block, data, static_cast<size_t>(size));
    } else {
      const std::string text = Utf8(value);
      *span = Append(block, text.data(), text.size());
    }
    return true;
  }
  if (value == Py_None || (PyFloat_Check(value) && std::isnan(PyFloat_AS_DOUBLE(value)))) {
    *span = {0, 0};
    return true;
  }
  // Python's bool is a subclass of int. Excluding it sends True and False on to the missing values
  // and the fallback instead of printing them as numbers.
  if (PyLong_Check(value) && !PyBool_Check(value)) {
    py::object text = py::reinterpret_steal<py::object>(PyObject_Str(value));
    if (!text) throw py::error_already_set();
    const std::string utf8 = Utf8(text.ptr());
    *span = Append(block, utf8.data(), utf8.size());
    return true;
  }
  for (py::handle missing : missing_) {
    // Compared by identity, so no Python comparison code runs.
    if (missing.ptr() == value) {
      *span = {0, 0};
      return true;
    }
  }
  try {
    // The row passed here is the frame position, not the index within the block.
    py::object text = fallback_(row, column, py::handle(value));
    if (!PyUnicode_Check(text.ptr())) throw std::runtime_error("the cell fallback did not return a text");
    const std::string utf8 = Utf8(text.ptr());
    *span = Append(block, utf8.data(), utf8.size());
    // Only Python errors are caught below. An Overflow from Append passes through to Read, which
    // retries with fewer rows.
    return true;
  } catch (py::error_already_set& error) {
    // The smallest (row, column) pair is kept, so the order in which columns are scanned does not
    // decide which error is raised.
    if (!*refused || std::tie(row, column) < std::tie((*refused)->row, (*refused)->column)) {
      refused->emplace(Refused{row, column, std::move(error)});
    }
    return false;
  }
}

}  // namespace krv::python
