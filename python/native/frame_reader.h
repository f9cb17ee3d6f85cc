#ifndef KRV_PYTHON_NATIVE_FRAME_READER_H_
#define KRV_PYTHON_NATIVE_FRAME_READER_H_

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace krv::python {

// Consecutive rows of a frame with their cells as UTF-8 texts, copied into
// one buffer of the block's own: once read, a block is plain memory that any
// thread may read without the GIL, whatever Python later does to the frame.
class CellBlock {
 public:
  // The frame position of the block's first row, and its number of rows.
  size_t first() const { return first_; }
  size_t rows() const { return rows_; }
  size_t columns() const { return columns_; }

  // The cell of `row` (counted from the block's first row) in `column`.
  std::string_view Cell(size_t row, size_t column) const {
    const Span& span = cells_[row * columns_ + column];
    return {text_.data() + span.offset, span.length};
  }
  // Whether every cell of `row` is empty.
  bool Blank(size_t row) const { return filled_[row] == 0; }

 private:
  friend class FrameReader;
  struct Span {
    uint32_t offset;
    uint32_t length;
  };

  size_t first_ = 0;
  size_t rows_ = 0;
  size_t columns_ = 0;
  std::vector<char> text_;  // its first textSize_ bytes hold the texts
  size_t textSize_ = 0;
  std::vector<Span> cells_;      // row-major
  std::vector<uint8_t> filled_;  // per row: whether any cell is not empty
};

// Reads a frame's cells into CellBlocks, one column at a time, with the
// rules of the package's pure-Python path: a text as it is, None, NaN and
// the given missing-value objects as "", a whole number in decimal; anything
// else goes to `fallback(row, column, value)`, which returns its text or
// raises the package's LayoutError. `chunk(start, stop)` gives the columns of
// frame rows [start, stop) as one-dimensional numpy arrays of objects.
//
// Every call needs the GIL; the blocks it returns do not.
class FrameReader {
 public:
  FrameReader(pybind11::object chunk, pybind11::object fallback, pybind11::tuple missing, size_t columns,
              size_t rows);

  size_t rows() const { return rows_; }

  // The block of the rows from frame position `first` (less than rows()) on.
  // Blocks are asked for in order, each from the end of the one before.
  // When cells have no text, raises the fallback's error for the first of
  // them in row order (then column order), as a reader of whole rows would.
  // A block no longer referenced elsewhere is reused, so the reader holds at
  // most as many blocks as the caller keeps at once.
  std::shared_ptr<const CellBlock> Read(size_t first);

 private:
  struct Column {
    const char* data;
    ptrdiff_t stride;
  };
  // A cell that has no text, with the fallback's exception for it.
  struct Refused {
    size_t row;
    size_t column;
    pybind11::error_already_set error;
  };

  void LoadChunk(size_t first);
  std::shared_ptr<CellBlock> FreeBlock();
  // Reads the block's rows of `column` into `block`. Throws Overflow (see
  // the source) when the texts outgrow the block's 32-bit offsets.
  void ReadColumn(CellBlock& block, size_t column, std::optional<Refused>* refused);
  static CellBlock::Span Append(CellBlock& block, const char* data, size_t length);
  // A cell that is not an ASCII text: appends its text to `block` and
  // returns its span, or nothing when the cell has no text (noting why in
  // *refused unless an earlier cell in row order is already there).
  bool AppendOther(CellBlock& block, PyObject* value, size_t row, size_t column, CellBlock::Span* span,
                   std::optional<Refused>* refused);

  pybind11::object chunk_;
  pybind11::object fallback_;
  pybind11::tuple missing_;
  size_t columns_;
  size_t rows_;
  size_t chunkStart_ = 0;
  size_t chunkEnd_ = 0;
  pybind11::object arrays_;
  std::vector<Column> data_;
  std::vector<std::shared_ptr<CellBlock>> blocks_;
};

}  // namespace krv::python

#endif  // KRV_PYTHON_NATIVE_FRAME_READER_H_
