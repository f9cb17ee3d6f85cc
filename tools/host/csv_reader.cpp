/*
 * Splits an input into CSV records byte by byte, looking at most one byte ahead. Next handles the
 * unquoted text and the ends of records, and passes each quoted cell to ReadQuoted; both store
 * data through Keep, whose Count enforces the record limit. The line number runs on across records
 * and quoted line ends.
 */
#include "csv_reader.h"

#include "common/tool_error.h"
#include "input_stream.h"

namespace krv::host {

CsvReader::CsvReader(InputStream& input, char delimiter, size_t maxRecord)
    : input_(input), delimiter_(delimiter), maxRecord_(maxRecord) {}

bool CsvReader::Count(CsvRow* row) {
  // Enclosing quotes and the final line end are not counted, but delimiters are: the record "ab",c
  // takes 4 bytes. A record of exactly the limit is still kept.
  if (++recordBytes_ <= maxRecord_) return true;
  if (recordBytes_ == maxRecord_ + 1) {
    // From here on the record is only read to its end.
    row->problem = "the row is longer than " + std::to_string(maxRecord_) + " bytes (--max-line)";
    // One empty cell must remain, because Next goes on calling back() on the cells; shrink_to_fit
    // asks for the memory of the old text to be released.
    row->cells.assign(1, std::string());
    row->cells.front().shrink_to_fit();
  }
  return false;
}

void CsvReader::Keep(CsvRow* row, char c) {
  if (Count(row)) row->cells.back() += c;
}

bool CsvReader::Next(CsvRow* row) {
  if (!started_) {
    started_ = true;
    input_.SkipPrefix("\xEF\xBB\xBF");
  }
  if (input_.Peek() < 0) return false;
  row->cells.assign(1, std::string());
  row->problem.clear();
  row->line = line_;
  recordBytes_ = 0;
  bool afterQuote = false;
  for (;;) {
    const int c = input_.Get();
    // A last record without a line end still counts; the next call then stops at the Peek above.
    if (c < 0) return true;
    if (c == delimiter_) {
      afterQuote = false;
      if (Count(row)) row->cells.emplace_back();
    } else if (c == '\n') {
      ++line_;
      return true;
    } else if (c == '\r' && input_.Peek() == '\n') {
      input_.Get();
      ++line_;
      return true;
    } else if (c == '"' && row->cells.back().empty() && !afterQuote) {
      ReadQuoted(row, line_);
      afterQuote = true;
    } else {
      if (afterQuote && row->problem.empty() && recordBytes_ <= maxRecord_) {
        // The stray text is still added to the cell, so "X1"x gives X1x with this problem set. If
        // the record later passes the limit, Count replaces the problem.
        row->problem = "text after the closing quote of cell " + std::to_string(row->cells.size());
      }
      Keep(row, static_cast<char>(c));
    }
  }
}

void CsvReader::ReadQuoted(CsvRow* row, uint64_t startLine) {
  for (;;) {
    const int c = input_.Get();
    if (c < 0) {
      // The line where the quote opened is named, since by now line_ may have moved to the end of
      // the input.
      throw tools::ToolError(input_.name() + ":" + std::to_string(startLine) +
                             ": a quoted cell is not closed before the end of the input");
    }
    if (c == '"') {
      // A quote followed by another is data, and one of the two is kept: "a""b" gives a"b.
      if (input_.Peek() != '"') return;
      input_.Get();
    } else if (c == '\n') {
      ++line_;
    }
    Keep(row, static_cast<char>(c));
  }
}

}  // namespace krv::host
