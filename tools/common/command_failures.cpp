/*
 * Runs a command body and turns an exception that escapes it into a message on standard error and
 * the caller's failure status; a normal return keeps the body's own status.
 */
#include "command_failures.h"

#include <cstdio>
#include <exception>

#include "tool_error.h"

namespace krv::tools {

int RunReportingFailures(std::string_view program, std::string_view help, int failureStatus,
                         const std::function<int()>& body) {
  // Printed without building strings, so that a failed allocation is
  // reported like any other failure.
  const int nameLength = static_cast<int>(program.size());
  // The view need not end in a NUL, so it is printed with "%.*s", which takes its length as an
  // int.
  const char* name = program.data();
  try {
    return body();
  } catch (const UsageError& error) {
    std::fprintf(stderr, "%.*s: %s\nTry '%.*s' for more information.\n", nameLength, name, error.what(),
                 static_cast<int>(help.size()), help.data());
  } catch (const ToolError& error) {
    std::fprintf(stderr, "%.*s: %s\n", nameLength, name, error.what());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%.*s: internal error: %s\n", nameLength, name, error.what());
  } catch (...) {
    std::fprintf(stderr, "%.*s: internal error: an exception of unknown type\n", nameLength, name);
  }
  return failureStatus;
}

}  // namespace krv::tools
