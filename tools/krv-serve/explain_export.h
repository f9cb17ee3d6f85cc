#ifndef KRV_TOOLS_KRV_SERVE_EXPLAIN_EXPORT_H_
#define KRV_TOOLS_KRV_SERVE_EXPLAIN_EXPORT_H_

#include <cstdint>
#include <optional>
#include <string>

namespace krv::serve {

// The plug-in's explanation export, CS_Explain, found at run time: builds
// of the plug-in without it still serve grouping, and the page then shows
// the response alone. CS_Explain takes a CS_Process request (with an
// optional root member "WhyNot") and answers a JSON object whose "Response"
// is the exact CS_Process response, with the buffer and count rules of
// CS_Process.
//
// Thread-safe after a successful CS_Prepare, as the export itself.
class ExplainExport {
 public:
  using Function = uint32_t (*)(int32_t ignored, const char* request, char* buffer, int32_t capacity);

  // Looks the export up in the loaded plug-in; `function` stays null when
  // the plug-in has none.
  ExplainExport();

  bool available() const { return function_ != nullptr; }

  // The whole answer for `request` (NUL-terminated), or nothing when the
  // export is missing or refuses every buffer. Grows its buffer as the
  // count says; a response too large for a 32-bit count gives nothing.
  std::optional<std::string> Explain(const char* request) const;

 private:
  Function function_ = nullptr;
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_EXPLAIN_EXPORT_H_
