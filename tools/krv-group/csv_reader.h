#ifndef KRV_TOOLS_KRV_GROUP_CSV_READER_H_
#define KRV_TOOLS_KRV_GROUP_CSV_READER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace krv::group {

class InputStream;

// Reads comma-separated records in the RFC 4180 manner: a cell may be put in
// double quotes, inside which commas and line ends are data and "" stands for
// one quote; a record ends with LF or CRLF. A byte-order mark at the start of
// the input is skipped. Lenient where exports are sloppy: a quote inside an
// unquoted cell is kept as data, and text after a closing quote is appended
// to the cell.
class CsvReader {
 public:
  // `input` must outlive the reader.
  explicit CsvReader(InputStream& input);

  // Reads the next record into *cells and the line it starts on into *line.
  // False at the end of the input. An empty line is a record of one empty
  // cell. Throws tools::ToolError for a quoted cell that the input ends inside.
  bool Next(std::vector<std::string>* cells, uint64_t* line);

 private:
  // Reads one quoted cell's contents after its opening quote.
  void ReadQuoted(std::string* cell, uint64_t startLine);

  InputStream& input_;
  uint64_t line_ = 1;
  bool started_ = false;
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_CSV_READER_H_
