#ifndef KRV_PYTHON_NATIVE_PLUGIN_CALL_H_
#define KRV_PYTHON_NATIVE_PLUGIN_CALL_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace krv::python {

// The plug-in's CS_Process, reached through the address that the Python
// package resolved in the library it loaded, so that the extension groups
// with that very library and its one table set (never a second copy).
using ProcessFunction = uint32_t (*)(int32_t, const char*, char*, int32_t);

// One thread's response buffer for a ProcessFunction: it grows to fit the
// largest response seen. Not thread-safe: one per thread. The plug-in must
// be prepared before the first Process.
class PluginCall {
 public:
  static constexpr size_t kFirstCapacity = 4096;

  explicit PluginCall(ProcessFunction process);

  // Groups `request` (NUL-terminated JSON) and returns the whole response
  // without its terminator; the view is valid until the next call. Throws
  // std::runtime_error when the plug-in answers nothing or the response
  // outgrows a 32-bit capacity.
  std::string_view Process(const char* request);

 private:
  ProcessFunction process_;
  std::vector<char> buffer_;
};

}  // namespace krv::python

#endif  // KRV_PYTHON_NATIVE_PLUGIN_CALL_H_
