#ifndef KRV_TOOLS_COMMON_COMMAND_FAILURES_H_
#define KRV_TOOLS_COMMON_COMMAND_FAILURES_H_

#include <functional>
#include <string_view>

namespace krv::tools {

// Runs a command's body and returns its exit status. Whatever escapes the
// body is reported on standard error and ends the command with
// `failureStatus`:
//   UsageError       PROGRAM: MESSAGE
//                    Try 'HELP' for more information.
//   ToolError        PROGRAM: MESSAGE
//   anything else    PROGRAM: internal error: MESSAGE
// `program` is the name the messages start with ("krv-group"), `help` the
// command that shows the usage ("krv-group compare --help").
int RunReportingFailures(std::string_view program, std::string_view help, int failureStatus,
                         const std::function<int()>& body);

}  // namespace krv::tools

#endif  // KRV_TOOLS_COMMON_COMMAND_FAILURES_H_
