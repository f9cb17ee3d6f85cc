#ifndef KRV_TOOLS_KRV_TABLES_TOOL_FILES_H_
#define KRV_TOOLS_KRV_TABLES_TOOL_FILES_H_

#include <string>
#include <string_view>

namespace krv::tables {

// File access of the tool. Each call returns false with `*error` set to a
// message that names the file and the reason (never its content).

// Reads the whole file into `*bytes`.
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error);

// Makes `path` hold exactly `bytes` as tools::OutputFile writes: a regular
// file is replaced through a temporary beside it, keeping its mode and owner,
// so that a reader never sees a half-written file and a failure leaves the
// old one untouched; a device or FIFO is written in place; a directory is
// refused.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error);

// Writes `bytes` to standard output and flushes it.
bool WriteStandardOutput(std::string_view bytes, std::string* error);

// Reads a table key from a key file: the file's bytes without one trailing
// line feed or carriage return and line feed, which must be exactly 16
// characters. The error never repeats the key.
bool ReadKeyFile(const std::string& path, std::string* key, std::string* error);

// The path with double quotes, as messages name files.
std::string Quoted(std::string_view path);

}  // namespace krv::tables

#endif  // KRV_TOOLS_KRV_TABLES_TOOL_FILES_H_
