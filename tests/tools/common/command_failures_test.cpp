// How a tool's command ends when something escapes it: the message on
// standard error for each kind of failure, and the exit status.

#include "common/command_failures.h"

#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/tool_error.h"

namespace krv::testing {
namespace {

// Each row's body runs inside RunReportingFailures, and both what it prints and what it returns
// are compared. A returned status passes through with nothing printed. The rows that throw expect
// 2, the same number handed over as the third argument.
TEST(CommandFailuresTest, EachFailureIsReportedInItsOwnWords) {
  struct Case {
    const char* name;
    // The throwing rows spell out `-> int`, since a lambda without a return statement deduces void
    // and would not convert to this type.
    std::function<int()> body;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"success", [] { return 0; }, 0, ""},
      {"a status of the command's own", [] { return 1; }, 1, ""},
      {"a usage error points to the help", [] () -> int { throw tools::UsageError("unknown option --x"); }, 2,
       "krv-group: unknown option --x\nTry 'krv-group compare --help' for more information.\n"},
      {"a tool error", [] () -> int { throw tools::ToolError("cannot open \"x\": No such file"); }, 2,
       "krv-group: cannot open \"x\": No such file\n"},
      {"anything else is internal", [] () -> int { throw std::bad_alloc(); }, 2,
       "krv-group: internal error: std::bad_alloc\n"},
      {"a standard error of another kind", [] () -> int { throw std::out_of_range("vector"); }, 2,
       "krv-group: internal error: vector\n"},
      {"not even a standard exception", [] () -> int { throw 42; }, 2,
       "krv-group: internal error: an exception of unknown type\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    const int status = tools::RunReportingFailures("krv-group", "krv-group compare --help", 2, c.body);
    // GetCapturedStderr also ends the capture. It has to run before the next round's
    // CaptureStderr, because googletest allows one capture of standard error at a time.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
}

}  // namespace
}  // namespace krv::testing
