#ifndef KRV_TOOLS_KRV_TABLES_TABLE_COMMANDS_H_
#define KRV_TOOLS_KRV_TABLES_TABLE_COMMANDS_H_

#include <string>
#include <string_view>

namespace krv::tables {

// The file commands of krv-tables. Each returns the process exit status (0 or
// 2) and writes its messages, prefixed "krv-tables: ", to standard error. The
// key is used, never printed.

// Encrypts the file `in` into the table file `out` ("-": standard output).
int RunEncrypt(const std::string& in, const std::string& out, std::string_view key);

// Decrypts the table file `in` into `out` ("-" or empty: standard output).
int RunDecrypt(const std::string& in, const std::string& out, std::string_view key);

// Encrypts the six table sources "X.csv" of `sourceDirectory` into
// "X.csv.enc" in `outputDirectory`, which is created when missing. Nothing is
// written unless all six sources can be read.
int RunBuild(const std::string& sourceDirectory, const std::string& outputDirectory, std::string_view key);

// Prints "krv-tables: `message`" to standard error and returns 2.
int ReportFailure(std::string_view message);

// The warning for a source whose last row does not end with a line feed, or
// empty when there is none to give. The writer completes the last 8-byte
// block with zero bytes, and without a final line feed the reader takes them
// as part of the last cell.
std::string UnterminatedLastRowWarning(std::string_view plain);

}  // namespace krv::tables

#endif  // KRV_TOOLS_KRV_TABLES_TABLE_COMMANDS_H_
