/*
 * Makes a uniquely named private folder and keeps its path, which stays empty until creation
 * succeeds and so tells the destructor whether there is anything to delete.
 */
#include "temporary_directory.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/file_system.h"

namespace krv::tables {

namespace fs = std::filesystem;

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  // With an error_code a failed removal is dropped instead of thrown, which from a destructor
  // would end the program.
  fs::remove_all(path_, ignored);
}

bool TemporaryDirectory::Create(std::string* error) {
  std::error_code code;
  fs::path base = fs::temp_directory_path(code);
  if (code) base = "/tmp";
  const std::string made = platform::MakeTemporaryFolder((base / "krv-tables-").string());
  if (made.empty()) {
    *error = "cannot create a temporary directory in \"" + base.string() + "\": " + std::strerror(errno);
    return false;
  }
  path_ = made + "/";
  return true;
}

}  // namespace krv::tables
