/*
 * Builds a set of files in a private folder beside the target and then puts it in the target's
 * place. Write finishes one file at a time in the stage. Publish renames the stage when there is
 * no target yet; otherwise it brings over the entries that the new set lacks and exchanges the two
 * folders, or moves the files singly when that cannot be done. `published_` tells the destructor
 * whether the stage is still to be removed.
 */
#include "staged_directory.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "output_path.h"
#include "platform/file_system.h"
#include "temporary_cleanup.h"
#include "tool_error.h"
#include "write_all.h"

namespace krv::tools {

namespace {

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && platform::IsSeparator(path.back())) path.pop_back();
  return path;
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

}  // namespace

StagedDirectory::StagedDirectory(const std::string& directory) : given_(directory) {
  // The separators are trimmed because OutputPath refuses a missing path that ends in one; "out/"
  // is then handled as "out".
  const OutputPath target(WithoutTrailingSlashes(directory));
  switch (target.kind()) {
    case OutputPath::Kind::kDirectory:
      break;
    case OutputPath::Kind::kMissing: {
      std::error_code error;
      // Only the parent is made: the stage is created in it, and the target itself appears at
      // Publish.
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
  // Removed before untracking, so that a signal in between still finds the paths to clean up.
  std::filesystem::remove_all(*stage_, ignored);
  for (const auto& file : stagedFiles_) TemporaryCleanup::Untrack(file->c_str());
  TemporaryCleanup::Untrack(stage_->c_str());
}

void StagedDirectory::Write(const std::string& name, std::string_view bytes) {
  stagedFiles_.push_back(std::make_unique<std::string>(*stage_ + "/" + name));
  const std::string& path = *stagedFiles_.back();
  // Tracked first: a signal right after the open must find it.
  TemporaryCleanup::Track(path.c_str());
  const int fd = platform::CreatePrivateFile(path);
  if (fd < 0) Fail("cannot write \"" + name + "\" in", errno);
  int error = 0;
  if (!WriteAll(fd, bytes)) error = errno;
  if (error == 0) {
    platform::TakeOverAttributes(fd, resolved_ + "/" + name, platform::NewFileMode());
    if (platform::SyncFile(fd) != 0) error = errno;
  }
  // The close must happen even after a failure, and the first error is the one reported.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) Fail("cannot write \"" + name + "\" in", error);
  // Added only once the file is complete; PublishOneByOne moves just the names listed here.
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
    // A folder, a device or a FIFO cannot be carried over by a link.
    if (platform::CarryOver(from, to) != 0) return false;
    carried_.push_back(to);
  }
  return true;
}

void StagedDirectory::Publish() {
  struct stat status {};
  if (::stat(resolved_.c_str(), &status) != 0) {
    if (errno != ENOENT) Fail("cannot write", errno);
    // Set before the rename, so that the folder does not appear under its final name with the
    // private mode of the stage.
    platform::TakeOverAttributes(stageFd_, resolved_, platform::NewFolderMode());
    TemporaryCleanup::Blocker blocker;
    if (platform::RenameOver(*stage_, resolved_) != 0) Fail("cannot create directory", errno);
    published_ = true;
    RemoveStage();  // only the untracking: the folder has moved
    return;
  }
  if (!S_ISDIR(status.st_mode)) Fail("cannot write", ENOTDIR);
  platform::TakeOverAttributes(stageFd_, resolved_, platform::NewFolderMode());
  if (CarryOverOthers()) {
    TemporaryCleanup::Blocker blocker;
    // An exchange, since a plain rename cannot replace a folder that is not empty.
    if (platform::ExchangePaths(*stage_, resolved_) == 0) {
      published_ = true;
      // The stage now holds the old set: removing it is what remains.
      RemoveStage();
      return;
    }
  }
  // Some entries may have been linked before a step failed; their originals are still in the
  // target, so the stage's links go.
  for (const std::string& path : carried_) ::unlink(path.c_str());
  carried_.clear();
  PublishOneByOne();
}

void StagedDirectory::PublishOneByOne() {
  TemporaryCleanup::Blocker blocker;
  for (const std::string& name : names_) {
    const std::string from = *stage_ + "/" + name;
    // Files are replaced in the order they were written, so when one fails, those before it are
    // already the new ones.
    if (platform::RenameOver(from, resolved_ + "/" + name) != 0) Fail("cannot replace \"" + name + "\" in", errno);
  }
  published_ = true;
  RemoveStage();
}

void StagedDirectory::Fail(const std::string& what, int error) const {
  throw ToolError(what + " \"" + given_ + "\": " + std::strerror(error));
}

}  // namespace krv::tools
