#ifndef KRV_TOOLS_HOST_PLUGIN_SESSION_H_
#define KRV_TOOLS_HOST_PLUGIN_SESSION_H_

#include <string>

#include "prepare_report.h"

namespace krv::host {

// The plug-in's process-wide preparation and schema, through its exported C
// interface only. The plug-in holds one processor per process, so there is
// no object to own here; the calls of CS_Process and CS_Explain are
// ExportCall's. This is the one part of the host layer that links the
// plug-in (library krv_plugin_session), which the Python extension, calling
// the library its package loaded, must not.
class PluginSession {
 public:
  // The directory text that CS_Prepare needs: `directory` with a trailing
  // '/' added when it ends in no separator ('/', or on Windows '\\' too).
  static std::string PrepareDirectory(const std::string& directory);

  // Prepares the plug-in from the table files in `directory` and reports
  // what it said; prepared() only when everything loaded and both modes
  // prepared. Must run before any other thread calls into the plug-in.
  static PrepareReport Prepare(const std::string& directory);

  // The schema document, exactly as CS_GetSchema writes it. Throws
  // tools::ToolError when the plug-in gives no document.
  static std::string Schema();

  // "KRV_2021 1.0" and the like, for --version.
  static std::string Version();
};

}  // namespace krv::host

#endif  // KRV_TOOLS_HOST_PLUGIN_SESSION_H_
