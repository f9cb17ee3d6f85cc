#ifndef KRV_TOOLS_KRV_SERVE_EXPLAIN_EXPORT_H_
#define KRV_TOOLS_KRV_SERVE_EXPLAIN_EXPORT_H_

#include "host/export_call.h"

namespace krv::serve {

// The plug-in's explanation export, CS_Explain, found at run time: builds
// of the plug-in without it still serve grouping, and the page then shows
// the response alone. CS_Explain takes a CS_Process request (with an
// optional root member "WhyNot") and answers a JSON object whose "Response"
// is the exact CS_Process response, with the buffer and count rules of
// CS_Process.
//
// The function may be called from any thread after a successful CS_Prepare,
// as the export itself; call it through host::ExportCall.
class ExplainExport {
 public:
  // Looks the export up in the loaded plug-in.
  ExplainExport();

  // Null when the plug-in has no explanation export.
  host::ExportCall::Export function() const { return function_; }
  bool available() const { return function_ != nullptr; }

 private:
  host::ExportCall::Export function_ = nullptr;
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_EXPLAIN_EXPORT_H_
