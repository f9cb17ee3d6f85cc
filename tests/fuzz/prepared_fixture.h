#ifndef KRV_TESTS_FUZZ_PREPARED_FIXTURE_H_
#define KRV_TESTS_FUZZ_PREPARED_FIXTURE_H_

#include <string>

namespace krv::fuzzing {

// Writes the standard fixture tables (tests/support) into a directory that
// lives until the process ends, and prepares the plug-in with them the first
// time it is called; aborts when that preparation fails. Returns the
// directory, with its trailing separator, for targets that prepare again.
const std::string& PrepareFixtureTables();

}  // namespace krv::fuzzing

#endif  // KRV_TESTS_FUZZ_PREPARED_FIXTURE_H_
