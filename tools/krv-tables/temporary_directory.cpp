#include "temporary_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace krv::tables {

namespace fs = std::filesystem;

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

bool TemporaryDirectory::Create(std::string* error) {
  std::error_code code;
  fs::path base = fs::temp_directory_path(code);
  if (code) base = "/tmp";
  std::string pattern = (base / "krv-tables-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot create a temporary directory in \"" + base.string() + "\": " + std::strerror(errno);
    return false;
  }
  path_ = pattern + "/";
  return true;
}

}  // namespace krv::tables
