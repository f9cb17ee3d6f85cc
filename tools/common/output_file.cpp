#include "output_file.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/file_system.h"
#include "temporary_cleanup.h"
#include "tool_error.h"
#include "write_all.h"

namespace krv::tools {

namespace {

constexpr size_t kBufferSize = size_t{1} << 20;
// The write-back of a temporary is started in pieces of this size: large
// enough to be one efficient request, small enough that little is left for
// Commit's sync.
constexpr uint64_t kWriteBackPiece = uint64_t{4} << 20;
constexpr int kStandardOutput = 1;

}  // namespace

OutputFile::OutputFile(const std::string& path) {
  buffer_.reserve(kBufferSize);
  if (path == "-") {
    name_ = "<stdout>";
    fd_ = kStandardOutput;
    return;
  }
  name_ = path;
  const OutputPath target(path);
  switch (target.kind()) {
    case OutputPath::Kind::kDirectory:
      Fail("cannot write", EISDIR);
    case OutputPath::Kind::kDirect:
      OpenDirect(target);
      return;
    case OutputPath::Kind::kRegular:
      // A rename needs write permission on the folder, not on the file, so without this test a
      // read-only file would be replaced.
      if (::access(target.resolved().c_str(), W_OK) != 0) Fail("cannot write", errno);
      break;
    case OutputPath::Kind::kMissing:
      break;
  }
  resolved_ = target.resolved();
  temporary_ = std::make_unique<std::string>();
  {
    // A signal between creating and tracking would leave the temporary.
    TemporaryCleanup::Blocker blocker;
    fd_ = target.CreateTemporary(/*directory=*/false, temporary_.get());
    ownsFd_ = true;
    TemporaryCleanup::Track(temporary_->c_str());
  }
  target.RemoveStaleTemporaries();
}

void OutputFile::OpenDirect(const OutputPath& path) {
  const bool socket = path.status() && platform::IsSocket(*path.status());
  fd_ = socket ? platform::ConnectLocalSocket(path.resolved()) : platform::OpenToWriteInPlace(path.resolved());
  if (fd_ < 0) Fail("cannot open", errno);
  ownsFd_ = true;
}

OutputFile::~OutputFile() {
  // Standard output is not owned and stays open. Bytes still buffered are not written here, so
  // leaving out Commit loses them for "-" too.
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
  if (temporary_ && !committed_) {
    ::unlink(temporary_->c_str());
    TemporaryCleanup::Untrack(temporary_->c_str());
  }
}

void OutputFile::Write(std::string_view bytes) {
  if (bytes.size() >= kBufferSize) {
    Flush();
    WriteOut(bytes);
    return;
  }
  if (buffer_.size() + bytes.size() > kBufferSize) Flush();
  buffer_.append(bytes);
}

void OutputFile::Flush() {
  if (buffer_.empty()) return;
  WriteOut(buffer_);
  buffer_.clear();
}

void OutputFile::WriteOut(std::string_view bytes) {
  if (!WriteAll(fd_, bytes)) Fail("cannot write", errno);
  writtenOut_ += bytes.size();
  // Only a file that Commit syncs; a device or a pipe is written as it comes.
  if (temporary_ && writtenOut_ - writingBack_ >= kWriteBackPiece) {
    platform::StartWriteBack(fd_, writingBack_, writtenOut_ - writingBack_);
    writingBack_ = writtenOut_;
  }
}

void OutputFile::Commit() {
  Flush();
  if (!temporary_) {
    committed_ = true;
    return;
  }
  // The old file's owner and mode; a new file's is 0666 less the umask.
  platform::TakeOverAttributes(fd_, resolved_, platform::NewFileMode());
  // The bytes must be on disk before the rename, or a crash could leave the final name with
  // incomplete contents.
  if (platform::SyncFile(fd_) != 0) Fail("cannot write", errno);
  const int fd = fd_;
  // Cleared before the close is checked, so that the destructor does not close the same number
  // again when Fail throws.
  fd_ = -1;
  if (::close(fd) != 0) Fail("cannot write", errno);
  // Something other than a file may have appeared meanwhile; never replace it.
  struct stat now {};
  if (platform::LinkStatus(resolved_, &now) == 0 && !S_ISREG(now.st_mode)) {
    Fail("cannot replace", S_ISDIR(now.st_mode) ? EISDIR : EEXIST);
  }
  if (platform::RenameOver(*temporary_, resolved_) != 0) Fail("cannot replace", errno);
  committed_ = true;
  TemporaryCleanup::Untrack(temporary_->c_str());
  platform::SyncFolder(OutputPath(resolved_).folder());
}

void OutputFile::WriteWhole(const std::string& path, std::string_view bytes) {
  OutputFile file(path);
  file.Write(bytes);
  file.Commit();
}

bool OutputFile::SameTarget(const std::string& a, const std::string& b) {
  if (a == "-" && b == "-") return true;
  platform::FileIdentity first, second;
  const bool firstExists = platform::IdentifyFile(a, &first);
  const bool secondExists = platform::IdentifyFile(b, &second);
  if (firstExists && secondExists) return first == second;
  if (firstExists || secondExists || a == "-" || b == "-") return false;
  // Neither exists yet: compare where they would be created.
  std::error_code error;
  const auto place = [&](const std::string& path) {
    // weakly_canonical also normalizes the part that does not exist, so with no "out" there,
    // "out/../x" and "x" compare equal.
    return std::filesystem::weakly_canonical(std::filesystem::absolute(OutputPath(path).resolved()), error);
  };
  return platform::SameName(place(a).string(), place(b).string());
}

void OutputFile::Fail(const char* what, int error) const {
  throw ToolError(std::string(what) + " \"" + name_ + "\": " + std::strerror(error != 0 ? error : EIO));
}

}  // namespace krv::tools
