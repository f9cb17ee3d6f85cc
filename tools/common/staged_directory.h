#ifndef KRV_TOOLS_COMMON_STAGED_DIRECTORY_H_
#define KRV_TOOLS_COMMON_STAGED_DIRECTORY_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace krv::tools {

// A set of files that must appear in a directory together, as a table set
// must: a reader sees either the old set or the new one, never a mix.
//
// The files are written into a temporary folder beside the directory (see
// OutputPath for its name and for how a later run removes one that SIGKILL
// left). Publish then moves them into place at once: a directory that does
// not exist yet is the temporary folder renamed; an existing one is swapped
// with it in one atomic exchange, after the files of the old directory that
// are not part of the set have been carried over as hard links (so nothing
// else in it is lost), and the old directory is removed afterwards. Where
// the file system cannot exchange (always on Windows), or an entry cannot
// be carried over, the
// files are renamed one by one with the interrupting signals held back, so
// that only SIGKILL or a crash in those few calls could leave a mix.
//
// A symbolic link to a directory is followed. The directory keeps its
// permission bits and, where the process may, its owner and group. Every
// failure throws ToolError naming the directory as given; the directory is
// then as it was. Not thread-safe; for single-threaded programs.
class StagedDirectory {
 public:
  // Creates the missing folders above `directory` and the temporary folder.
  explicit StagedDirectory(const std::string& directory);
  // Removes the temporary folder and its files unless Publish succeeded.
  ~StagedDirectory();
  StagedDirectory(const StagedDirectory&) = delete;
  StagedDirectory& operator=(const StagedDirectory&) = delete;

  // Writes the file `name` (no folder part) of the set, flushed to disk.
  void Write(const std::string& name, std::string_view bytes);

  void Publish();

 private:
  bool CarryOverOthers();
  void PublishOneByOne();
  void RemoveStage();
  [[noreturn]] void Fail(const std::string& what, int error) const;

  std::string given_;
  std::string resolved_;
  // Tracked by TemporaryCleanup: their addresses must not move.
  std::unique_ptr<std::string> stage_;
  std::vector<std::unique_ptr<std::string>> stagedFiles_;
  std::vector<std::string> names_;
  std::vector<std::string> carried_;
  int stageFd_ = -1;  // marks the stage as in use; -1 on Windows
  bool published_ = false;
};

}  // namespace krv::tools

#endif  // KRV_TOOLS_COMMON_STAGED_DIRECTORY_H_
