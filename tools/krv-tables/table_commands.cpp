#include "table_commands.h"

#include <filesystem>
#include <iostream>
#include <vector>

#include "common/staged_directory.h"
#include "common/tool_error.h"
#include "tables/table_file_writer.h"
#include "table_set_check.h"
#include "table_set_files.h"
#include "tool_files.h"

namespace krv::tables {

namespace fs = std::filesystem;

namespace {

bool IsStandardOutput(const std::string& out) { return out.empty() || out == "-"; }

bool WriteOutput(const std::string& out, std::string_view bytes, std::string* error) {
  return IsStandardOutput(out) ? WriteStandardOutput(bytes, error) : WriteFileAtomically(out, bytes, error);
}

void WarnUnterminated(const std::string& path, std::string_view plain) {
  std::string warning = UnterminatedLastRowWarning(plain);
  if (!warning.empty()) std::cerr << "krv-tables: warning: " << Quoted(path) << ": " << warning << "\n";
}

std::string JoinPath(const std::string& directory, std::string_view name) {
  return (fs::path(directory) / name).string();
}

}  // namespace

int ReportFailure(std::string_view message) {
  std::cerr << "krv-tables: " << message << "\n";
  return 2;
}

std::string UnterminatedLastRowWarning(std::string_view plain) {
  // A 10-byte text without a final line feed would be filled up with 6 zero bytes and gets the
  // warning; a 16-byte one fills its blocks exactly and gets none.
  if (plain.empty() || plain.back() == '\n' || plain.size() % 8 == 0) return {};
  return "the last row does not end with a line feed, so the zero bytes that complete the "
         "final 8-byte block become part of its last cell";
}

int RunEncrypt(const std::string& in, const std::string& out, std::string_view key) {
  std::string plain, error;
  if (!ReadWholeFile(in, &plain, &error)) return ReportFailure(error);
  WarnUnterminated(in, plain);
  if (!WriteOutput(out, EncryptTableText(plain, key), &error)) return ReportFailure(error);
  return 0;
}

namespace {

// NUL is not counted here, so LooksLikePlainTable has to test for it separately.
bool IsControl(unsigned char byte) {
  return (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\0') || byte == 0x7F;
}

// Checks only the pattern of lead and continuation bytes, not which characters they spell.
bool IsUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 0x6, so 2 bytes; 0xE2 >> 4
    // is 0xE, so 3. A continuation byte in lead position, such as 0x80, matches none and gives 0.
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // Also rejects a sequence cut off by the end of the input, which keeps the inner loop within
    // the bytes.
    if (length == 0 || i + length > bytes.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 0x2) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

bool LooksLikeText(std::string_view bytes) {
  // The zero bytes that complete the last block are the writer's, not text.
  while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  // An empty file, or one of zero bytes only, gives no ground for doubt.
  if (bytes.empty()) return true;
  size_t controls = 0, high = 0;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    controls += IsControl(byte) ? 1 : 0;
    high += byte >= 0x80 ? 1 : 0;
  }
  const double size = static_cast<double>(bytes.size());
  // Random bytes are about a tenth control bytes and half high bytes that
  // are almost never UTF-8; text in a single-byte code page has few.
  if (static_cast<double>(controls) > size * 0.05) return false;
  // In 1000 bytes, 250 high ones still pass as a single-byte code page; with more, as in UTF-8
  // text of a non-Latin script, the whole must be well-formed UTF-8.
  return static_cast<double>(high) <= size * 0.25 || IsUtf8(bytes);
}

bool LooksLikePlainTable(std::string_view bytes) {
  if (bytes.empty() || !IsUtf8(bytes)) return false;
  for (const char c : bytes) {
    if (IsControl(static_cast<unsigned char>(c)) || c == '\0') return false;
  }
  // Plain words without a comma or line feed are not enough to call the input a table.
  return bytes.find_first_of(",\n") != std::string_view::npos;
}

namespace {

// Why `in`, read as `encrypted`, is plainly no encrypted table file; empty
// when it may well be one.
std::string DecryptDoubt(const std::string& in, std::string_view encrypted, std::string_view plain) {
  if (LooksLikePlainTable(encrypted)) return Quoted(in) + " is plain text already, not an encrypted table file";
  if (!LooksLikeText(plain)) {
    return Quoted(in) + " decrypts to mostly non-text bytes: it was encrypted with another key, or it is no "
           "table file";
  }
  return {};
}

// Reads the six files of a set from `directory`, each named by `nameOf` its
// table file, in the order of kTableFiles; names every one that cannot be
// read. False unless all six were read.
bool ReadSet(const std::string& directory, std::string (*nameOf)(std::string_view),
             std::vector<std::string>* contents) {
  bool allRead = true;
  contents->clear();
  for (std::string_view file : kTableFiles) {
    std::string path = JoinPath(directory, nameOf(file)), error;
    contents->emplace_back();
    if (!ReadWholeFile(path, &contents->back(), &error)) {
      ReportFailure(error);
      allRead = false;
    }
  }
  return allRead;
}

std::string TableFileName(std::string_view file) { return std::string(file); }

// Writes the six files of a set, named by `nameOf` their table file, into
// `outputDirectory` together.
int WriteSet(const std::string& outputDirectory, std::string (*nameOf)(std::string_view),
             const std::vector<std::string>& contents) {
  try {
    tools::StagedDirectory set(outputDirectory);
    for (size_t i = 0; i < kTableFiles.size(); ++i) set.Write(nameOf(kTableFiles[i]), contents[i]);
    set.Publish();
  } catch (const tools::ToolError& error) {
    return ReportFailure(error.what());
  }
  return 0;
}

}  // namespace

int RunDecrypt(const std::string& in, const std::string& out, std::string_view key, bool force) {
  std::string encrypted, error;
  if (!ReadWholeFile(in, &encrypted, &error)) return ReportFailure(error);
  std::string plain = DecryptTableText(encrypted, key);
  const std::string doubt = DecryptDoubt(in, encrypted, plain);
  if (!doubt.empty()) {
    if (!force) return ReportFailure(doubt + "; nothing written (--force writes it anyway)");
    std::cerr << "krv-tables: warning: " << doubt << "; written as --force asks\n";
  }
  if (!WriteOutput(out, plain, &error)) return ReportFailure(error);
  return 0;
}

int RunEncryptSet(const std::string& sourceDirectory, const std::string& outputDirectory, std::string_view key) {
  std::vector<std::string> contents;
  if (!ReadSet(sourceDirectory, SourceName, &contents)) {
    return ReportFailure("encrypt: nothing written, the table set in " + Quoted(sourceDirectory) +
                         " is incomplete");
  }
  for (size_t i = 0; i < kTableFiles.size(); ++i) {
    WarnUnterminated(JoinPath(sourceDirectory, SourceName(kTableFiles[i])), contents[i]);
    contents[i] = EncryptTableText(contents[i], key);
  }
  return WriteSet(outputDirectory, TableFileName, contents);
}

int RunDecryptSet(const std::string& setDirectory, const std::string& outputDirectory, std::string_view key,
                  bool force) {
  std::vector<std::string> contents;
  if (!ReadSet(setDirectory, TableFileName, &contents)) {
    return ReportFailure("decrypt: nothing written, the table set in " + Quoted(setDirectory) + " is incomplete");
  }
  bool doubted = false;
  for (size_t i = 0; i < kTableFiles.size(); ++i) {
    std::string plain = DecryptTableText(contents[i], key);
    const std::string doubt = DecryptDoubt(JoinPath(setDirectory, kTableFiles[i]), contents[i], plain);
    if (!doubt.empty()) {
      doubted = true;
      if (force) {
        std::cerr << "krv-tables: warning: " << doubt << "; written as --force asks\n";
      } else {
        ReportFailure(doubt);
      }
    }
    contents[i] = std::move(plain);
  }
  if (doubted && !force) {
    return ReportFailure("decrypt: nothing written, the table set in " + Quoted(setDirectory) +
                         " is plainly no encrypted set (--force writes it anyway)");
  }
  return WriteSet(outputDirectory, SourceName, contents);
}

int RunBuild(const std::string& sourceDirectory, const std::string& outputDirectory, std::string_view key,
             bool force) {
  std::vector<std::string> sources;
  if (!ReadSet(sourceDirectory, SourceName, &sources)) {
    return ReportFailure("build: nothing written, the table set in " + Quoted(sourceDirectory) + " is incomplete");
  }

  for (size_t i = 0; i < kTableFiles.size(); ++i) {
    // Without it the zero bytes that complete the last block would become
    // part of the last cell.
    if (sources[i].empty() || sources[i].back() == '\n') continue;
    sources[i] += '\n';
    std::cerr << "krv-tables: " << Quoted(JoinPath(sourceDirectory, SourceName(kTableFiles[i])))
              << ": the last row does not end with a line feed; one is added\n";
  }

  {
    // The sources as they will be written (line feeds added), so that the
    // check does not warn again about what was just mended.
    TableSetCheck check({.directory = sourceDirectory, .plain = true, .key = std::string(key), .sources = &sources});
    std::string error;
    const int64_t errors = check.RunBeforeBuild(std::cerr, &error);
    if (errors < 0) return ReportFailure(error);
    if (errors > 0) {
      const std::string problem = "the table set in " + Quoted(sourceDirectory) + " has " +
                                  std::to_string(errors) + (errors == 1 ? " error" : " errors") +
                                  ": the plug-in would not load it";
      if (!force) return ReportFailure("build: nothing written, " + problem + " (--force writes it anyway)");
      std::cerr << "krv-tables: warning: build: " << problem << "; written as --force asks\n";
    }
  }

  try {
    // All six appear together, so that no reader (and no interrupted build)
    // ever leaves a set that mixes old and new tables.
    tools::StagedDirectory set(outputDirectory);
    for (size_t i = 0; i < kTableFiles.size(); ++i) {
      set.Write(std::string(kTableFiles[i]), EncryptTableText(sources[i], key));
    }
    set.Publish();
  } catch (const tools::ToolError& error) {
    return ReportFailure(error.what());
  }
  return 0;
}

}  // namespace krv::tables
