#include "output_path.h"

#include <dirent.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "platform/file_system.h"
#include "tool_error.h"

namespace krv::tools {

namespace {

constexpr int kMaximumLinks = 40;
constexpr std::string_view kTemporaryMarker = ".krv-partial-";
// A temporary whose process id is alive but which nobody locks may be one
// that its writer is creating this instant; past this age it is not.
constexpr std::time_t kCreationWindowSeconds = 60;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw ToolError(what + " " + Quoted(path) + ": " + std::strerror(error));
}

std::string FolderOf(const std::string& path) {
  const size_t slash = platform::LastSeparator(path);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

// Follows the symbolic links of the last component, to where a file would
// be created or replaced. The folders on the way are left to the kernel,
// which resolves them the same way when the file is opened.
std::string FollowLinks(const std::string& given) {
  std::string path = given;
  for (int followed = 0;; ++followed) {
    std::string target;
    const int link = platform::ReadLink(path, &target);
    if (link < 0) Fail("cannot write", given, errno);
    if (link == 0) return path;
    if (followed == kMaximumLinks) Fail("cannot write", given, ELOOP);
    path = target.starts_with('/') || platform::LastSeparator(path) == std::string::npos
               ? target
               : FolderOf(path) + "/" + target;
  }
}

// The process id in a temporary's name after the marker: "PID" or "PID-N".
bool ParseOwner(std::string_view rest, long* pid) {
  const char* end = rest.data() + rest.size();
  auto [next, error] = std::from_chars(rest.data(), end, *pid);
  if (error != std::errc() || next == rest.data()) return false;
  if (next == end) return true;
  if (*next != '-' || next + 1 == end) return false;
  long attempt = 0;
  auto [last, attemptError] = std::from_chars(next + 1, end, attempt);
  return attemptError == std::errc() && last == end;
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

}  // namespace

OutputPath::OutputPath(std::string given) : given_(std::move(given)) {
  struct stat status {};
  if (platform::NamesStreamOrDevice(given_)) {
    resolved_ = given_;
    kind_ = Kind::kDirect;
    if (::stat(given_.c_str(), &status) == 0) status_ = status;
    return;
  }
  if (::stat(given_.c_str(), &status) == 0) {
    status_ = status;
    resolved_ = FollowLinks(given_);
    kind_ = S_ISDIR(status.st_mode)   ? Kind::kDirectory
            : S_ISREG(status.st_mode) ? Kind::kRegular
                                      : Kind::kDirect;
    return;
  }
  if (errno != ENOENT) Fail("cannot write", given_, errno);
  // Nothing there yet, or a link that points at nothing yet: the file is
  // created where the link points, and the link stays.
  resolved_ = FollowLinks(given_);
  kind_ = Kind::kMissing;
  if (!resolved_.empty() && platform::IsSeparator(resolved_.back())) Fail("cannot write", given_, EISDIR);
}

std::string OutputPath::folder() const { return FolderOf(resolved_); }

std::string OutputPath::TemporaryPrefix() const {
  const size_t slash = platform::LastSeparator(resolved_);
  const std::string base = slash == std::string::npos ? resolved_ : resolved_.substr(slash + 1);
  const std::string folder = FolderOf(resolved_);
  const bool root = folder.size() == 1 && platform::IsSeparator(folder[0]);
  return (root ? folder : folder + "/") + "." + base + std::string(kTemporaryMarker);
}

int OutputPath::CreateTemporary(bool directory, std::string* path) const {
  const std::string stem = TemporaryPrefix() + std::to_string(platform::ProcessId());
  for (int attempt = 0;; ++attempt) {
    *path = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
    int fd = -1;
    const bool created = directory ? platform::CreatePrivateFolder(*path, &fd)
                                   : (fd = platform::CreatePrivateFile(*path)) >= 0;
    if (created) {
      // Marks it as in use for RemoveStaleTemporaries of other runs.
      platform::MarkInUse(fd);
      return fd;
    }
    if (errno != EEXIST || attempt == 1000) Fail("cannot write", given_, errno);
  }
}

void OutputPath::RemoveStaleTemporaries() const {
  const std::string prefix = TemporaryPrefix();
  const size_t slash = platform::LastSeparator(prefix);
  const std::string folder = prefix.substr(0, slash + 1);
  const std::string namePrefix = prefix.substr(slash + 1);
  std::unique_ptr<DIR, DirectoryCloser> listing(::opendir(folder.c_str()));
  if (!listing) return;
  const long self = platform::ProcessId();
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    long pid = 0;
    if (!name.starts_with(namePrefix) ||
        !ParseOwner(std::string_view(name).substr(namePrefix.size()), &pid) || pid == self) {
      continue;
    }
    platform::RemoveIfAbandoned(folder + name, pid, kCreationWindowSeconds);
  }
}

}  // namespace krv::tools
