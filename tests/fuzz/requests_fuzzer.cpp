// Arbitrary bytes as a request to CS_Process on the prepared fixture tables.
// The bytes are the request text (NUL-terminated here; an embedded NUL ends
// it, as it would for a host); the capacities are chosen from a hash of the
// bytes. See response_check.h for what every call must satisfy.

#include <cstddef>
#include <cstdint>
#include <string>

#include "prepared_fixture.h"
#include "response_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  krv::fuzzing::PrepareFixtureTables();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string request(reinterpret_cast<const char*>(data), size);
  krv::fuzzing::CheckedProcess(request.c_str(), krv::fuzzing::Fnv1a(data, size), krv::fuzzing::Routing::kModes);
  return 0;
}
