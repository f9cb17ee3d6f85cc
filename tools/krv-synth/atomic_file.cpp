/*
 * Writes output through a temporary file whose open FILE pointer doubles as its state: while it is
 * set the destructor must close and delete the file, and once it is null Commit has taken over.
 */
#include "atomic_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace krv::synth {

// The temporary lies in the target's directory, since rename cannot cross file systems; the
// process number keeps concurrent runs apart.
AtomicFile::AtomicFile(std::string path)
    : path_(std::move(path)), temporary_(path_ + ".tmp." + std::to_string(::getpid())) {
  file_ = std::fopen(temporary_.c_str(), "wb");
  if (file_ == nullptr) {
    throw FileError("cannot create \"" + temporary_ + "\": " + std::strerror(errno));
  }
}

AtomicFile::~AtomicFile() {
  if (file_ != nullptr) {
    std::fclose(file_);
    std::remove(temporary_.c_str());
  }
}

void AtomicFile::Write(std::string_view text) {
  if (text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    throw FileError("cannot write \"" + temporary_ + "\": " + std::strerror(errno));
  }
}

void AtomicFile::Commit() {
  std::FILE* file = file_;
  // Cleared before fclose, which ends the stream even when it fails, so that the destructor never
  // closes it twice.
  file_ = nullptr;
  if (std::fclose(file) != 0) {
    std::remove(temporary_.c_str());
    throw FileError("cannot write \"" + temporary_ + "\": " + std::strerror(errno));
  }
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    // Saved because remove may overwrite errno.
    const int error = errno;
    std::remove(temporary_.c_str());
    throw FileError("cannot rename \"" + temporary_ + "\" to \"" + path_ + "\": " + std::strerror(error));
  }
}

void AtomicFile::WriteWhole(const std::string& path, std::string_view text) {
  AtomicFile file(path);
  file.Write(text);
  file.Commit();
}

}  // namespace krv::synth
