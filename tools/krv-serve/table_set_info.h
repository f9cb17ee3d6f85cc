#ifndef KRV_TOOLS_KRV_SERVE_TABLE_SET_INFO_H_
#define KRV_TOOLS_KRV_SERVE_TABLE_SET_INFO_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace krv::serve {

// What table set the server prepared, taken once right after CS_Prepare so
// that it describes the loaded tables even if the files change later: the
// folder, each table file's size and modification time, and the plug-in's
// prepare messages. Never anything of the files' contents.
class TableSetInfo {
 public:
  struct TableFile {
    std::string name;                  // "Lists.csv.enc"
    std::optional<uint64_t> size;      // bytes; empty when it cannot be read
    std::string modified;              // "2026-12-24T11:40:02Z", or empty
  };

  // Reads the sizes and times of the six table files of `folder`.
  static TableSetInfo Capture(const std::string& folder, std::vector<std::string> prepareMessages);

  // The JSON object of the /api/tables endpoint. `explainAvailable` and
  // `plugin` ("KRV_2021 1.0") are added so that the page learns what it can
  // offer in one request.
  std::string ToJson(const std::string& plugin, bool explainAvailable) const;

  const std::string& folder() const { return folder_; }
  const std::vector<TableFile>& files() const { return files_; }

 private:
  std::string folder_;
  std::string absoluteFolder_;
  std::vector<TableFile> files_;
  std::vector<std::string> prepareMessages_;
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_TABLE_SET_INFO_H_
