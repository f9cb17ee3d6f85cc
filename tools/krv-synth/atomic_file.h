#ifndef KRV_TOOLS_KRV_SYNTH_ATOMIC_FILE_H_
#define KRV_TOOLS_KRV_SYNTH_ATOMIC_FILE_H_

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace krv::synth {

// A failure to read or write a file; the message names the file.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An output file that appears under its name only when complete: the text
// goes to a temporary file beside it, which Commit renames into place. A file
// destroyed without Commit is removed, so that an interrupted run never
// leaves half a table or half a workload behind.
class AtomicFile {
 public:
  // Throws FileError when the temporary file cannot be created.
  explicit AtomicFile(std::string path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Throws FileError on a write error.
  void Write(std::string_view text);
  // Closes and renames; throws FileError when either fails.
  void Commit();

  // Writes `text` as `path` in one go.
  static void WriteWhole(const std::string& path, std::string_view text);

 private:
  std::string path_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
};

}  // namespace krv::synth

#endif  // KRV_TOOLS_KRV_SYNTH_ATOMIC_FILE_H_
