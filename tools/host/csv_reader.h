#ifndef KRV_TOOLS_HOST_CSV_READER_H_
#define KRV_TOOLS_HOST_CSV_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace krv::host {

class InputStream;

// One record of a CSV input: its cells, the line it starts on, and what is
// wrong with it when it cannot be used as read (empty when it can).
struct CsvRow {
  std::vector<std::string> cells;
  uint64_t line = 0;
  std::string problem;
};

// Reads delimiter-separated records in the RFC 4180 manner: a cell may be
// put in double quotes, inside which delimiters and line ends are data and
// "" stands for one quote; a record ends with LF or CRLF. A byte-order mark
// at the start of the input is skipped. A quote inside an unquoted cell is
// kept as data, as sloppy exports write it. Text after a closing quote
// ("X1"x) makes the record malformed rather than being joined to the cell,
// and so does a record longer than `maxRecord` bytes, whose cells are then
// not kept (memory stays bounded on any input).
class CsvReader {
 public:
  // `input` must outlive the reader.
  explicit CsvReader(InputStream& input, char delimiter = ',', size_t maxRecord = SIZE_MAX);

  // Reads the next record into *row. False at the end of the input. An
  // empty line is a record of one empty cell. Throws tools::ToolError for a
  // quoted cell that the input ends inside.
  bool Next(CsvRow* row);

 private:
  // Reads one quoted cell's contents after its opening quote.
  void ReadQuoted(CsvRow* row, uint64_t startLine);
  void Keep(CsvRow* row, char c);
  // Counts one byte of the record; false once it is over the limit.
  bool Count(CsvRow* row);

  InputStream& input_;
  char delimiter_;
  size_t maxRecord_;
  size_t recordBytes_ = 0;
  uint64_t line_ = 1;
  bool started_ = false;
};

}  // namespace krv::host

#endif  // KRV_TOOLS_HOST_CSV_READER_H_
