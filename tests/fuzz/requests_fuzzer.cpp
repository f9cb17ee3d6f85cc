// Arbitrary bytes as a request to CS_Process on the prepared fixture tables.
// The bytes are the request text (NUL-terminated here; an embedded NUL ends
// it, as it would for a host); the capacities are chosen from a hash of the
// bytes. See response_check.h for what every call must satisfy. The same
// request, and the request asking "WhyNot": "all", also go to CS_Explain,
// whose document must be one JSON object that begins with that response.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "prepared_fixture.h"
#include "processor_krv.h"
#include "response_check.h"
#include "util/json.h"

namespace {

std::string Explained(const char* request) {
  return krv::fuzzing::WholeAnswer(&CS_Explain, "CS_Explain", 8192, request);
}

void CheckExplanation(const char* request, const std::string& response) {
  const std::string document = Explained(request);
  const std::string prefix = "{\"Response\":" + response + ",";
  KRV_FUZZ_CHECK(document.compare(0, prefix.size(), prefix) == 0,
                 "the explanation does not begin with the response: " + document.substr(0, 400));
  rapidjson::Document parsed;
  parsed.Parse<rapidjson::kParseIterativeFlag>(document.c_str(), document.size());
  KRV_FUZZ_CHECK(!parsed.HasParseError() && parsed.IsObject(), "the explanation is not one JSON object");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  krv::fuzzing::PrepareFixtureTables();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string request(reinterpret_cast<const char*>(data), size);
  const std::string response =
      krv::fuzzing::CheckedProcess(request.c_str(), krv::fuzzing::Fnv1a(data, size), krv::fuzzing::Routing::kModes);
  CheckExplanation(request.c_str(), response);
  // The text as the host sees it (cut at a NUL), asking about every line.
  std::string whyAll(request.c_str());
  if (!whyAll.empty() && whyAll.back() == '}') {
    whyAll.insert(whyAll.size() - 1, ",\"WhyNot\":\"all\"");
    CheckExplanation(whyAll.c_str(), krv::fuzzing::CheckedProcess(whyAll.c_str(), 0, krv::fuzzing::Routing::kModes));
  }
  return 0;
}
