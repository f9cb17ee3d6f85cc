#ifndef KRV_TOOLS_KRV_TABLES_TEMPORARY_DIRECTORY_H_
#define KRV_TOOLS_KRV_TABLES_TEMPORARY_DIRECTORY_H_

#include <string>

namespace krv::tables {

// A private directory (mode 0700) under the system's temporary directory,
// removed with everything in it when the object is destroyed.
class TemporaryDirectory {
 public:
  TemporaryDirectory() = default;
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  // Creates the directory; false with `*error` set when it cannot.
  bool Create(std::string* error);

  // The directory with a trailing separator; empty before Create.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace krv::tables

#endif  // KRV_TOOLS_KRV_TABLES_TEMPORARY_DIRECTORY_H_
