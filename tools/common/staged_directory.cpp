#include "staged_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "output_path.h"
#include "temporary_cleanup.h"
#include "tool_error.h"
#include "write_all.h"

namespace krv::tools {

namespace {

// `fd` takes the owner, group and permission bits of `like` where the
// process may set them; without `like`, the mode a new entry gets.
void TakeOverAttributes(int fd, const std::string& like, mode_t fresh) {
  struct stat old {};
  if (::stat(like.c_str(), &old) != 0) {
    ::fchmod(fd, fresh);
    return;
  }
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  ::fchmod(fd, old.st_mode & 07777);
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

}  // namespace

StagedDirectory::StagedDirectory(const std::string& directory) : given_(directory) {
  const OutputPath target(WithoutTrailingSlashes(directory));
  switch (target.kind()) {
    case OutputPath::Kind::kDirectory:
      break;
    case OutputPath::Kind::kMissing: {
      std::error_code error;
      std::filesystem::create_directories(target.folder(), error);
      if (error) Fail("cannot create directory", error.value());
      break;
    }
    case OutputPath::Kind::kRegular:
    case OutputPath::Kind::kDirect:
      Fail("cannot write", ENOTDIR);
  }
  resolved_ = target.resolved();
  stage_ = std::make_unique<std::string>();
  {
    // A signal between creating and tracking would leave the folder.
    TemporaryCleanup::Blocker blocker;
    stageFd_ = target.CreateTemporary(/*directory=*/true, stage_.get());
    TemporaryCleanup::Track(stage_->c_str(), /*directory=*/true);
  }
  target.RemoveStaleTemporaries();
}

StagedDirectory::~StagedDirectory() {
  if (!published_) RemoveStage();
  if (stageFd_ >= 0) ::close(stageFd_);
}

void StagedDirectory::RemoveStage() {
  std::error_code ignored;
  std::filesystem::remove_all(*stage_, ignored);
  for (const auto& file : stagedFiles_) TemporaryCleanup::Untrack(file->c_str());
  TemporaryCleanup::Untrack(stage_->c_str());
}

void StagedDirectory::Write(const std::string& name, std::string_view bytes) {
  stagedFiles_.push_back(std::make_unique<std::string>(*stage_ + "/" + name));
  const std::string& path = *stagedFiles_.back();
  // Tracked first: a signal right after the open must find it.
  TemporaryCleanup::Track(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) Fail("cannot write \"" + name + "\" in", errno);
  int error = 0;
  if (!WriteAll(fd, bytes)) error = errno;
  if (error == 0) {
    TakeOverAttributes(fd, resolved_ + "/" + name, OutputPath::NewFileMode());
    if (::fsync(fd) != 0) error = errno;
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) Fail("cannot write \"" + name + "\" in", error);
  names_.push_back(name);
}

bool StagedDirectory::CarryOverOthers() {
  std::unique_ptr<DIR, DirectoryCloser> listing(::opendir(resolved_.c_str()));
  if (!listing) return false;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || std::find(names_.begin(), names_.end(), name) != names_.end()) continue;
    const std::string from = resolved_ + "/" + name;
    const std::string to = *stage_ + "/" + name;
    struct stat status {};
    if (::lstat(from.c_str(), &status) != 0) return false;
    if (S_ISREG(status.st_mode)) {
      if (::link(from.c_str(), to.c_str()) != 0) return false;
    } else if (S_ISLNK(status.st_mode)) {
      std::string target(static_cast<size_t>(status.st_size) + 1, '\0');
      const ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
      if (length < 0 || static_cast<size_t>(length) >= target.size()) return false;
      target.resize(static_cast<size_t>(length));
      if (::symlink(target.c_str(), to.c_str()) != 0) return false;
    } else {
      // A folder, a device or a FIFO cannot be carried over by a link.
      return false;
    }
    carried_.push_back(to);
  }
  return true;
}

void StagedDirectory::Publish() {
  struct stat status {};
  if (::stat(resolved_.c_str(), &status) != 0) {
    if (errno != ENOENT) Fail("cannot write", errno);
    ::fchmod(stageFd_, OutputPath::NewFolderMode());
    TemporaryCleanup::Blocker blocker;
    if (::rename(stage_->c_str(), resolved_.c_str()) != 0) Fail("cannot create directory", errno);
    published_ = true;
    RemoveStage();  // only the untracking: the folder has moved
    return;
  }
  if (!S_ISDIR(status.st_mode)) Fail("cannot write", ENOTDIR);
  TakeOverAttributes(stageFd_, resolved_, OutputPath::NewFolderMode());
  if (CarryOverOthers()) {
    TemporaryCleanup::Blocker blocker;
    if (::renameat2(AT_FDCWD, stage_->c_str(), AT_FDCWD, resolved_.c_str(), RENAME_EXCHANGE) == 0) {
      published_ = true;
      // The stage now holds the old set: removing it is what remains.
      RemoveStage();
      return;
    }
  }
  for (const std::string& path : carried_) ::unlink(path.c_str());
  carried_.clear();
  PublishOneByOne();
}

void StagedDirectory::PublishOneByOne() {
  TemporaryCleanup::Blocker blocker;
  for (const std::string& name : names_) {
    const std::string from = *stage_ + "/" + name;
    if (::rename(from.c_str(), (resolved_ + "/" + name).c_str()) != 0) Fail("cannot replace \"" + name + "\" in", errno);
  }
  published_ = true;
  RemoveStage();
}

void StagedDirectory::Fail(const std::string& what, int error) const {
  throw ToolError(what + " \"" + given_ + "\": " + std::strerror(error));
}

}  // namespace krv::tools
