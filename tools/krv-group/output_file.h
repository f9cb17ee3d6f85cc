#ifndef KRV_TOOLS_KRV_GROUP_OUTPUT_FILE_H_
#define KRV_TOOLS_KRV_GROUP_OUTPUT_FILE_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace krv::group {

// Where results go. A named file is written under a temporary name next to
// it and renamed over `path` only by Commit, so that a failed run never
// leaves a half-written file (nor destroys an older one). The path "-" is
// standard output, written directly. Every failure throws ToolError naming
// the file.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  // Removes the temporary file unless Commit succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(std::string_view bytes);
  // Flushes and, for a named file, closes it and moves it into place. Write
  // must not be called afterwards.
  void Commit();

  // The path as given, or "<stdout>".
  const std::string& name() const { return name_; }

 private:
  [[noreturn]] void Fail(const char* what, int error) const;

  std::string name_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
  bool committed_ = false;
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_OUTPUT_FILE_H_
