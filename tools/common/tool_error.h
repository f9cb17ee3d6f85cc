#ifndef KRV_TOOLS_COMMON_TOOL_ERROR_H_
#define KRV_TOOLS_COMMON_TOOL_ERROR_H_

#include <stdexcept>
#include <string>

namespace krv::tools {

// A problem that ends a tool's run with its failure status: an input or
// output that cannot be used, or an answer the tool cannot work with. The
// message says what and where, ready to print after the program's name and
// a colon; it never holds a table key.
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

// A command line that makes no sense; the user is pointed to --help.
class UsageError : public ToolError {
 public:
  explicit UsageError(const std::string& message) : ToolError(message) {}
};

}  // namespace krv::tools

#endif  // KRV_TOOLS_COMMON_TOOL_ERROR_H_
