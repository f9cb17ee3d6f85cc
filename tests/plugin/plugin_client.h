#ifndef KRV_TESTS_PLUGIN_PLUGIN_CLIENT_H_
#define KRV_TESTS_PLUGIN_PLUGIN_CLIENT_H_

#include <string>
#include <vector>

#include "processor_krv.h"

namespace krv::testing {

// Calls CS_Process with a buffer large enough and returns the response text.
inline std::string Process(const std::string& request) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    uint32_t n = CS_Process(0, request.c_str(), buffer.data(), static_cast<int32_t>(buffer.size()));
    if (n < buffer.size()) return std::string(buffer.data(), n - 1);
    buffer.resize(n + 1);
  }
}

// Calls CS_Explain with a buffer grown until it fits, starting small so that
// the growth is exercised, and returns the explain document.
inline std::string Explain(const std::string& request) {
  std::vector<char> buffer(1 << 12);
  for (;;) {
    uint32_t n = CS_Explain(0, request.c_str(), buffer.data(), static_cast<int32_t>(buffer.size()));
    if (n < buffer.size()) return std::string(buffer.data(), n - 1);
    buffer.resize(n + 1);
  }
}

inline std::string Schema() {
  uint32_t length = CS_GetSchema(nullptr, 0);
  std::vector<char> buffer(length + 1);
  uint32_t n = CS_GetSchema(buffer.data(), static_cast<int32_t>(buffer.size()));
  return std::string(buffer.data(), n - 1);
}

}  // namespace krv::testing

#endif  // KRV_TESTS_PLUGIN_PLUGIN_CLIENT_H_
