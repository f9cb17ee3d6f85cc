#include "table_commands.h"

#include <filesystem>
#include <iostream>
#include <vector>

#include "common/staged_directory.h"
#include "common/tool_error.h"
#include "tables/table_file_writer.h"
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

int RunDecrypt(const std::string& in, const std::string& out, std::string_view key) {
  std::string encrypted, error;
  if (!ReadWholeFile(in, &encrypted, &error)) return ReportFailure(error);
  if (!WriteOutput(out, DecryptTableText(encrypted, key), &error)) return ReportFailure(error);
  return 0;
}

int RunBuild(const std::string& sourceDirectory, const std::string& outputDirectory, std::string_view key) {
  std::vector<std::string> sources;
  bool allRead = true;
  for (std::string_view file : kTableFiles) {
    std::string path = JoinPath(sourceDirectory, SourceName(file)), error;
    sources.emplace_back();
    if (!ReadWholeFile(path, &sources.back(), &error)) {
      ReportFailure(error);
      allRead = false;
    }
  }
  if (!allRead) return ReportFailure("build: nothing written, the table set in " +
                                     Quoted(sourceDirectory) + " is incomplete");

  try {
    // All six appear together, so that no reader (and no interrupted build)
    // ever leaves a set that mixes old and new tables.
    tools::StagedDirectory set(outputDirectory);
    for (size_t i = 0; i < kTableFiles.size(); ++i) {
      WarnUnterminated(JoinPath(sourceDirectory, SourceName(kTableFiles[i])), sources[i]);
      set.Write(std::string(kTableFiles[i]), EncryptTableText(sources[i], key));
    }
    set.Publish();
  } catch (const tools::ToolError& error) {
    return ReportFailure(error.what());
  }
  return 0;
}

}  // namespace krv::tables
