#ifndef KRV_TABLES_TABLE_FILE_READER_H_
#define KRV_TABLES_TABLE_FILE_READER_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/input_file.h"
#include "tables/blowfish.h"
#include "tables/table_file_options.h"

namespace krv {

// Reads one encrypted table file from its first byte to its last: decrypts it
// in 4096-byte chunks (Blowfish, ECB, little-endian halves) and splits the
// plain text into rows of cells.
//
// Splitting: only a line feed ends a row (a carriage return is an ordinary
// byte); every quote character flips quoted mode and is dropped, inside quotes
// the delimiter and the line feed are ordinary bytes; at the end of the data a
// final row whose last cell is empty is dropped whole. Nothing is trimmed or
// converted. A partial final block is decrypted as if completed with zero
// bytes; only the bytes actually read are used.
//
// Usage: Open once; when it returned true, call ReadRow until it returns 0,
// then ask Failed() whether the data ended or a read failed. A reader is used
// by one thread.
class TableFileReader {
 public:
  TableFileReader();
  ~TableFileReader();
  TableFileReader(const TableFileReader&) = delete;
  TableFileReader& operator=(const TableFileReader&) = delete;

  // Runs the key schedule, then opens `path` with `opener`. False when the
  // file cannot be opened (missing, unreadable, not a regular file), with the
  // reason in Error().
  bool Open(const std::string& path, std::string_view key, const TableFileOptions& options,
            const FileOpener& opener = OpenInputFile);
  // As Open, on bytes from any source (tests, tools).
  bool Open(std::unique_ptr<ByteSource> source, std::string_view key,
            const TableFileOptions& options);

  // The number of cells of the next row, placed in Cells(); 0 at the end of
  // the data, after a read error (the row it cut short is not returned), and
  // on every later call.
  int32_t ReadRow();

  // Whether a read failed: the data then ended early, and Error() says where
  // and why ("read error at byte 8192: Input/output error").
  bool Failed() const { return failed_; }
  // Why Open failed or reading stopped; empty while neither happened.
  const std::string& Error() const { return error_; }

  // The cells of the row read last; valid until the next ReadRow.
  std::span<const std::string> Cells() const { return {cells_.data(), cellCount_}; }

  // Position of the row read last: its 1-based row number counted from the
  // first row after any skipped header, and the 1-based line of the file on
  // which it starts (header lines included).
  int64_t RowNumber() const { return rowNumber_; }
  int64_t LineNumber() const { return rowLine_; }

 private:
  bool Attach(std::unique_ptr<ByteSource> source, const TableFileOptions& options);
  bool FillChunk();
  void SkipHeader();
  std::string& NewCell();

  std::unique_ptr<Blowfish> cipher_;
  std::unique_ptr<ByteSource> input_;
  int32_t position_ = 0;
  int32_t chunkLength_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  int64_t offset_ = 0;  // bytes read from the source so far
  std::string error_;
  TableFileOptions options_;
  std::vector<std::string> cells_;
  size_t cellCount_ = 0;
  int64_t rowNumber_ = 0;
  int64_t rowLine_ = 0;
  int64_t nextLine_ = 1;
  alignas(8) unsigned char chunk_[4096];
};

}  // namespace krv

#endif  // KRV_TABLES_TABLE_FILE_READER_H_
