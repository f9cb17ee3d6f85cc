#ifndef KRV_TOOLS_KRV_SERVE_POSTED_FILE_H_
#define KRV_TOOLS_KRV_SERVE_POSTED_FILE_H_

#include <string>
#include <string_view>

namespace krv::serve {

// A file posted to the workbench, written to a folder of its own under the
// temporary folder ($TMPDIR, else /tmp), because the host's readers read
// files: they then read it exactly as krv-group reads the same file. The
// folder and the file are removed with the object. Used by one thread.
class PostedFile {
 public:
  // Writes `body` as `name` (see SafeName). Throws tools::ToolError when it
  // cannot be kept.
  PostedFile(std::string_view body, const std::string& name);
  ~PostedFile();
  PostedFile(const PostedFile&) = delete;
  PostedFile& operator=(const PostedFile&) = delete;

  const std::string& path() const { return path_; }
  // `message` as the user should read it: without our folder in the file's path.
  std::string Shown(std::string message) const;

  // The last component of the name the user's file had, in characters that
  // are safe in a file name and in a message (others become '_'), at most
  // 100 of them; "cases.FORMAT" when none is left.
  static std::string SafeName(std::string_view name, std::string_view format);

 private:
  void Remove();
  std::string folder_;
  std::string path_;
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_POSTED_FILE_H_
