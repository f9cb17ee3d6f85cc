#ifndef KRV_TESTS_PLUGIN_PLUGIN_CLIENT_H_
#define KRV_TESTS_PLUGIN_PLUGIN_CLIENT_H_

#include <string>
#include <vector>

#include "host/export_call.h"
#include "processor_krv.h"

namespace krv::testing {

// CS_Process's whole response to `request`, through the hosts' one call of
// an export.
inline std::string Process(const std::string& request) {
  host::ExportCall call(&CS_Process, size_t{1} << 16);
  return std::string(call.Process(request.c_str()).response);
}

// CS_Explain's whole document for `request`, starting small so that the
// growth is exercised.
inline std::string Explain(const std::string& request) {
  host::ExportCall call(&CS_Explain, size_t{1} << 12);
  return std::string(call.Process(request.c_str()).response);
}

inline std::string Schema() {
  uint32_t length = CS_GetSchema(nullptr, 0);
  std::vector<char> buffer(length + 1);
  uint32_t n = CS_GetSchema(buffer.data(), static_cast<int32_t>(buffer.size()));
  return std::string(buffer.data(), n - 1);
}

}  // namespace krv::testing

#endif  // KRV_TESTS_PLUGIN_PLUGIN_CLIENT_H_
