/*
 * Reports a failed check on stderr and aborts, naming the input held in one process-wide string
 * that SetCurrentInput replaces; FailCheck leaves the input line out while that string is empty.
 */
#include "fuzz_check.h"

#include <cstdio>
#include <cstdlib>

namespace krv::fuzzing {

namespace {

std::string& CurrentInput() {
  static std::string name;
  return name;
}

}  // namespace

void FailCheck(const char* file, int line, const char* condition, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
  if (!CurrentInput().empty()) std::fprintf(stderr, "  input: %s\n", CurrentInput().c_str());
  std::fflush(stderr);
  std::abort();
}

void SetCurrentInput(std::string name) { CurrentInput() = std::move(name); }

}  // namespace krv::fuzzing
