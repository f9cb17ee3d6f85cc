#include "util/input_file.h"

#include <cstring>

#if defined(_WIN32)
#include <share.h>
#include <sys/stat.h>
#else
#include <sys/stat.h>
#endif

namespace krv {

std::unique_ptr<InputFile> InputFile::Open(const std::string& path) {
  if (path.find('\0') != std::string::npos) return nullptr;
#if defined(_WIN32)
  struct _stat64 info;
  if (_stat64(path.c_str(), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    return nullptr;
  }
  std::FILE* file = _fsopen(path.c_str(), "rb", _SH_DENYNO);
#else
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file != nullptr) {
    struct stat info;
    // A directory opens on Linux but every read fails: refuse it here so that
    // it is reported as a file that cannot be opened, not as an empty table.
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
      std::fclose(file);
      return nullptr;
    }
  }
#endif
  if (file == nullptr) return nullptr;
  return std::unique_ptr<InputFile>(new InputFile(file));
}

InputFile::~InputFile() { std::fclose(file_); }

size_t InputFile::Read(char* buffer, size_t n) { return std::fread(buffer, 1, n, file_); }

size_t MemorySource::Read(char* buffer, size_t n) {
  size_t available = data_.size() - offset_;
  if (n > available) n = available;
  if (n > 0) std::memcpy(buffer, data_.data() + offset_, n);
  offset_ += n;
  return n;
}

}  // namespace krv
