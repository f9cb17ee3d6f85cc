/*
 * Splits the input into records byte by byte. Next handles bare cells and record ends and hands
 * quoted parts to ReadQuoted; both advance line_, so line numbers stay right after a cell that
 * spans lines.
 */
#include "csv_reader.h"

#include "input_stream.h"
#include "common/tool_error.h"

namespace krv::group {

CsvReader::CsvReader(InputStream& input) : input_(input) {}

bool CsvReader::Next(std::vector<std::string>* cells, uint64_t* line) {
  if (!started_) {
    started_ = true;
    input_.SkipPrefix("\xEF\xBB\xBF");
  }
  if (input_.Peek() < 0) return false;
  // A record starts as one empty cell, which also drops what the caller's vector held before.
  cells->assign(1, std::string());
  *line = line_;
  for (;;) {
    int c = input_.Get();
    if (c < 0) return true;
    std::string& cell = cells->back();
    if (c == ',') {
      cells->emplace_back();
    } else if (c == '\n') {
      ++line_;
      return true;
    } else if (c == '\r' && input_.Peek() == '\n') {
      input_.Get();
      ++line_;
      // A quote opens a quoted part only while the cell is empty: ab"c stays as it is.
      return true;
    } else if (c == '"' && cell.empty()) {
      ReadQuoted(&cell, line_);
    } else {
      cell += static_cast<char>(c);
    }
  }
}

void CsvReader::ReadQuoted(std::string* cell, uint64_t startLine) {
  for (;;) {
    int c = input_.Get();
    if (c < 0) {
      throw tools::ToolError(input_.name() + ":" + std::to_string(startLine) +
                      ": a quoted cell is not closed before the end of the input");
    }
    if (c == '"') {
      // A doubled quote yields one: "a""b" gives a"b.
      if (input_.Peek() != '"') return;
      input_.Get();
    } else if (c == '\n') {
      ++line_;
    }
    *cell += static_cast<char>(c);
  }
}

}  // namespace krv::group
