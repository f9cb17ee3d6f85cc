// krv-write-fixture-tables DIRECTORY: writes the standard fixture table set,
// encrypted by our own writer, into DIRECTORY (which must exist; nothing else
// in it is touched), so that a process other than a test binary, such as the
// Windows host under wine, can prepare the plug-in from it.

#include <cstdio>
#include <filesystem>
#include <fstream>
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: krv-write-fixture-tables DIRECTORY\n");
    return 2;
  }
  const std::filesystem::path directory(argv[1]);
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) {
    std::fprintf(stderr, "krv-write-fixture-tables: %s is not a directory\n", argv[1]);
    return 2;
  }
  for (const auto& [name, plain] : krv::testing::StandardTables()) {
    if (!WriteFile(directory / name, krv::EncryptTableText(plain, krv::kTableKey))) {
      std::fprintf(stderr, "krv-write-fixture-tables: cannot write %s\n",
                   (directory / name).string().c_str());
      return 1;
    }
  }
  return 0;
}
