#ifndef KRV_TABLES_TABLE_FILE_WRITER_H_
#define KRV_TABLES_TABLE_FILE_WRITER_H_

#include <string>
#include <string_view>

namespace krv {

// The encrypting side of table files, for our tools and tests: the plain text
// is completed with zero bytes to a whole number of 8-byte blocks and each
// block is encrypted on its own (ECB, halves little-endian), so that
// TableFileReader gives back the text followed by at most 7 NUL bytes. Those
// padding bytes form a final row of one cell, which every loader treats as
// the end of its table.
std::string EncryptTableText(std::string_view plain, std::string_view key);

// Decrypts a whole table file image; trailing NUL bytes of the last block
// (the writer's padding) are removed.
std::string DecryptTableText(std::string_view encrypted, std::string_view key);

}  // namespace krv

#endif  // KRV_TABLES_TABLE_FILE_WRITER_H_
