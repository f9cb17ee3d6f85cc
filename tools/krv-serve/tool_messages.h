#ifndef KRV_TOOLS_KRV_SERVE_TOOL_MESSAGES_H_
#define KRV_TOOLS_KRV_SERVE_TOOL_MESSAGES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace krv::serve {

class PostedFile;

// What krv-group says on standard error about a posted file, kept for the
// answer as {"Line": N or null, "Text": message}: the program's name and the
// server's folder are dropped, and the line is read from "NAME:LINE...".
// `file` must outlive the object. Used by one thread.
class ToolMessages {
 public:
  ToolMessages(const PostedFile& file, std::string name) : file_(file), name_(std::move(name)) {}
  void Add(std::string message);
  void Write(rapidjson::Writer<rapidjson::StringBuffer>& writer) const;

 private:
  const PostedFile& file_;
  std::string name_;
  std::vector<std::pair<std::optional<uint64_t>, std::string>> items_;
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_TOOL_MESSAGES_H_
