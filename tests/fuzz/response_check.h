#ifndef KRV_TESTS_FUZZ_RESPONSE_CHECK_H_
#define KRV_TESTS_FUZZ_RESPONSE_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/export_call.h"

namespace krv::fuzzing {

// Which "Group" names the plug-in is expected to route to a mode.
enum class Routing {
  kModes,  // prepared: "APC" and "NAC" reach their modes, other names are unknown
  kNone,   // unprepared: every name is unknown
};

// How the plug-in must answer a request, found by a reading of the request
// text of its own, independent of the plug-in's reader.
struct RequestShape {
  bool wellShaped = false;  // false: the answer must be "{}"
  size_t episodes = 0;      // the elements of the spell's "Episodes..." arrays
  bool modeName = false;    // "Group", cut at its first NUL, is "APC" or "NAC"
};

// Parses `text` strictly (iteratively) and applies the shape rules: a root
// object whose first member named exactly "Group" is a string and whose
// first named exactly "Spell" is an object, in which every member whose name
// (cut at its first NUL) starts with "Episodes" is an array of objects.
RequestShape ReadRequestShape(const char* text);

// Calls CS_Process on the NUL-terminated `request` with an ample buffer, then
// with a capacity near the response's length and with one from 0 to 4399,
// both chosen by `seed`. Checks each result against the buffer rules (the
// count, the terminator, no byte written beyond the count or the capacity,
// a truncated answer is a prefix of the full one, capacities below 256 write
// nothing), and checks the full response: one JSON object, "{}" exactly when
// the request is not well shaped, otherwise "Success", well-formed "Errors",
// one episode object per request episode, and the unknown-mode error exactly
// when the name is not routed. Returns the full response.
std::string CheckedProcess(const char* request, uint32_t seed, Routing routing);

// FNV-1a, for choosing capacities from an input.
uint32_t Fnv1a(const uint8_t* data, size_t size);

// The whole answer of `call` (CS_Process or CS_Explain) to `request`, from a
// first buffer of `capacity` bytes grown until it fits; a check fails, naming
// `name`, when the export answers nothing to such an ample buffer.
std::string WholeAnswer(host::ExportCall::Export call, const char* name, size_t capacity, const char* request);

}  // namespace krv::fuzzing

#endif  // KRV_TESTS_FUZZ_RESPONSE_CHECK_H_
