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
// Unless `force`, writes nothing and fails when `in` is plainly no encrypted
// table: it is a plain table already (LooksLikePlainTable), or it decrypts
// to bytes that are no text (LooksLikeText), as a wrong key gives.
int RunDecrypt(const std::string& in, const std::string& out, std::string_view key, bool force);

// The whole-set forms, chosen when the first operand is a directory: the six
// files of a set, all read before anything is written (every one that cannot
// be read is named) and written into `outputDirectory` together, as
// RunBuild writes (tools::StagedDirectory), which is created when missing.
// RunEncryptSet encrypts the sources "X.csv" into "X.csv.enc" byte for byte,
// warning as RunEncrypt does, without the check that RunBuild makes.
int RunEncryptSet(const std::string& sourceDirectory, const std::string& outputDirectory, std::string_view key);
// RunDecryptSet decrypts the table files "X.csv.enc" into "X.csv"; unless
// `force`, writes nothing when any of them is plainly no encrypted table (as
// RunDecrypt judges one), naming each.
int RunDecryptSet(const std::string& setDirectory, const std::string& outputDirectory, std::string_view key,
                  bool force);

// False for bytes that no text holds: more than 5% control bytes (other
// than tab, line feed, carriage return and NUL), or more than a quarter
// bytes above 0x7F that are not UTF-8. Final zero bytes (the padding of the
// last block) are left out. Random bytes fail all but by chance.
bool LooksLikeText(std::string_view bytes);
// True for UTF-8 text without control bytes that holds a comma or a line
// feed: a table source, which no encrypted file is but by chance.
bool LooksLikePlainTable(std::string_view bytes);

// Encrypts the six table sources "X.csv" of `sourceDirectory` into
// "X.csv.enc" in `outputDirectory`, which is created when missing. Nothing is
// written unless all six sources can be read. A source whose last row has no
// line feed gets one (and a message says so). The six files appear together
// (tools::StagedDirectory): an interrupted build leaves the old set whole.
// Before anything is written the sources are checked as `check --plain`
// checks them, and their errors and warnings are printed to standard error
// in its words; a set with errors (one the plug-in would not load or
// prepare) is refused and nothing is written, not even the output's
// folders, unless `force`, which writes it anyway and says so.
int RunBuild(const std::string& sourceDirectory, const std::string& outputDirectory, std::string_view key,
             bool force);

// Prints "krv-tables: `message`" to standard error and returns 2.
int ReportFailure(std::string_view message);

// The warning for a source whose last row does not end with a line feed, or
// empty when there is none to give. The writer completes the last 8-byte
// block with zero bytes, and without a final line feed the reader takes them
// as part of the last cell.
std::string UnterminatedLastRowWarning(std::string_view plain);

}  // namespace krv::tables

#endif  // KRV_TOOLS_KRV_TABLES_TABLE_COMMANDS_H_
