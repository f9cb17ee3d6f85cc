// krv-write-fixture-tables [--one-rule-changed] DIRECTORY: writes the
// standard fixture table set (or, with the option, the same set with the rule
// IsResp reading the first diagnosis only, for comparisons of two sets),
// encrypted by our own writer, into DIRECTORY (which must exist; nothing else
// in it is touched), so that a process other than a test binary, such as the
// Windows host under wine, can prepare the plug-in from it.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "tables/table_file_writer.h"
#include "tables/table_key.h"
#include "support/table_fixture.h"

namespace {

// Writes through a temporary file and renames it, so that an interrupted run
// never leaves a half-written table behind.
bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool changed = argc == 3 && std::string(argv[1]) == "--one-rule-changed";
  if (argc != 2 && !changed) {
    std::fprintf(stderr, "usage: krv-write-fixture-tables [--one-rule-changed] DIRECTORY\n");
    return 2;
  }
  const std::filesystem::path directory(argv[argc - 1]);
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) {
    std::fprintf(stderr, "krv-write-fixture-tables: %s is not a directory\n", argv[argc - 1]);
    return 2;
  }
  std::map<std::string, std::string> tables = krv::testing::StandardTables();
  if (changed) {
    std::string& rules = tables["RuleDefs.csv.enc"];
    const std::string from = "IsResp,DataItemInList,Diagnosis,1,20,,Resp";
    const size_t at = rules.find(from);
    if (at == std::string::npos) {
      std::fprintf(stderr, "krv-write-fixture-tables: the rule to change is not in the fixture\n");
      return 1;
    }
    rules.replace(at, from.size(), "IsResp,DataItemInList,Diagnosis,1,1,,Resp");
  }
  for (const auto& [name, plain] : tables) {
    if (!WriteFile(directory / name, krv::EncryptTableText(plain, krv::kTableKey))) {
      std::fprintf(stderr, "krv-write-fixture-tables: cannot write %s\n",
                   (directory / name).string().c_str());
      return 1;
    }
  }
  return 0;
}
