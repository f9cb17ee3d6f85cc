#include "tables/table_file_reader.h"

#include <cstring>

namespace krv {

namespace {
constexpr int32_t kChunkSize = 4096;
}

TableFileReader::TableFileReader() = default;
TableFileReader::~TableFileReader() = default;

// The key schedule runs before the file is opened, also when it cannot be.
bool TableFileReader::Open(const std::string& path, std::string_view key,
                           const TableFileOptions& options, const FileOpener& opener) {
  cipher_ = std::make_unique<Blowfish>(key);
  error_.clear();
  std::unique_ptr<ByteSource> source = opener(path, &error_);
  if (source == nullptr && error_.empty()) error_ = "cannot be opened";
  return Attach(std::move(source), options);
}

bool TableFileReader::Open(std::unique_ptr<ByteSource> source, std::string_view key,
                           const TableFileOptions& options) {
  cipher_ = std::make_unique<Blowfish>(key);
  return Attach(std::move(source), options);
}

bool TableFileReader::Attach(std::unique_ptr<ByteSource> source, const TableFileOptions& options) {
  input_ = std::move(source);
  options_ = options;
  position_ = 0;
  chunkLength_ = 0;
  ended_ = false;
  failed_ = false;
  offset_ = 0;
  if (input_ == nullptr) return false;
  error_.clear();
  if (options_.hasHeader) SkipHeader();
  return true;
}

bool TableFileReader::FillChunk() {
  if (ended_ || input_ == nullptr) return false;
  std::string reason;
  size_t n = input_->Read(reinterpret_cast<char*>(chunk_), kChunkSize, &reason);
  position_ = 0;
  if (!reason.empty()) {
    // A failed read is not the end of the data: the rows after it are lost,
    // so the caller must learn of it. The bytes of the failed chunk are not
    // used.
    error_ = "read error at byte " + std::to_string(offset_ + static_cast<int64_t>(n)) + ": " + reason;
    failed_ = true;
    ended_ = true;
    chunkLength_ = 0;
    return false;
  }
  offset_ += static_cast<int64_t>(n);
  chunkLength_ = static_cast<int32_t>(n);
  if (n < static_cast<size_t>(kChunkSize)) ended_ = true;
  if (n == 0) return false;
  size_t blocks = (n + 7) / 8;
  // The bytes completing a partial last block carry no meaning; zero them so
  // that the block decrypts the same way every time.
  std::memset(chunk_ + n, 0, blocks * 8 - n);
  cipher_->DecryptEcb(chunk_, blocks);
  return true;
}

// The header runs up to and including the first line feed, however many
// chunks that takes.
void TableFileReader::SkipHeader() {
  while (FillChunk()) {
    const void* lf = std::memchr(chunk_, '\n', chunkLength_);
    if (lf != nullptr) {
      position_ = static_cast<int32_t>(static_cast<const unsigned char*>(lf) - chunk_) + 1;
      nextLine_ = 2;
      return;
    }
    position_ = chunkLength_;
  }
}

std::string& TableFileReader::NewCell() {
  if (cellCount_ == cells_.size()) cells_.emplace_back();
  std::string& cell = cells_[cellCount_++];
  cell.clear();
  return cell;
}

int32_t TableFileReader::ReadRow() {
  cellCount_ = 0;
  std::string* cell = &NewCell();
  bool quoted = false;
  rowLine_ = nextLine_;
  const char quote = options_.quote;
  const char delimiter = options_.delimiter;
  for (;;) {
    if (position_ >= chunkLength_ && !FillChunk()) break;
    // Copy runs of ordinary bytes at once; stop at the three special bytes.
    while (position_ < chunkLength_) {
      const char* start = reinterpret_cast<const char*>(chunk_) + position_;
      const char* end = reinterpret_cast<const char*>(chunk_) + chunkLength_;
      const char* p = start;
      while (p < end && *p != quote && *p != delimiter && *p != '\n') ++p;
      cell->append(start, p);
      position_ += static_cast<int32_t>(p - start);
      if (p == end) break;
      char byte = *p;
      ++position_;
      if (byte == quote) {
        quoted = !quoted;
      } else if (quoted) {
        if (byte == '\n') ++nextLine_;
        cell->push_back(byte);
      } else if (byte == delimiter) {
        cell = &NewCell();
      } else {  // line feed outside quotes: the row is complete
        ++nextLine_;
        ++rowNumber_;
        return static_cast<int32_t>(cellCount_);
      }
    }
    if (chunkLength_ != kChunkSize) break;
  }
  if (failed_ || cells_[cellCount_ - 1].empty()) cellCount_ = 0;
  if (cellCount_ > 0) ++rowNumber_;
  return static_cast<int32_t>(cellCount_);
}

}  // namespace krv
