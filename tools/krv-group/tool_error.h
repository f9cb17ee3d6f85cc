#ifndef KRV_TOOLS_KRV_GROUP_TOOL_ERROR_H_
#define KRV_TOOLS_KRV_GROUP_TOOL_ERROR_H_

#include <stdexcept>
#include <string>

namespace krv::group {

// A problem that ends the run with exit status 2: an input or output that
// cannot be used, or a request that the plug-in cannot answer. The message
// says what and where, ready to print after "krv-group: ".
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

// A command line that makes no sense; also exit status 2, and the user is
// pointed to --help.
class UsageError : public ToolError {
 public:
  explicit UsageError(const std::string& message) : ToolError(message) {}
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_TOOL_ERROR_H_
