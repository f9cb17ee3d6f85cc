#ifndef KRV_TESTS_FUZZ_FUZZ_CHECK_H_
#define KRV_TESTS_FUZZ_FUZZ_CHECK_H_

#include <string>

namespace krv::fuzzing {

// Prints where a check failed, with `detail` and the input being run, and
// aborts: libFuzzer then keeps the input as a crash, and the regression
// runner's test fails.
[[noreturn]] void FailCheck(const char* file, int line, const char* condition, const std::string& detail);

// The name of the input the regression runner is running, printed by
// FailCheck; libFuzzer names its own inputs.
void SetCurrentInput(std::string name);

}  // namespace krv::fuzzing

// `detail` is evaluated only when the check fails.
#define KRV_FUZZ_CHECK(condition, detail) \
  ((condition) ? static_cast<void>(0) : ::krv::fuzzing::FailCheck(__FILE__, __LINE__, #condition, (detail)))

#endif  // KRV_TESTS_FUZZ_FUZZ_CHECK_H_
