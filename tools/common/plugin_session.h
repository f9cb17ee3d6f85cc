#ifndef KRV_TOOLS_COMMON_PLUGIN_SESSION_H_
#define KRV_TOOLS_COMMON_PLUGIN_SESSION_H_

#include <string>
#include <vector>

namespace krv::tools {

// The plug-in's process-wide preparation and schema, through its exported C
// interface only. The plug-in holds one processor per process, so there is
// no object to own here; grouping itself is each host's own (krv-group's
// ResponseBuffer, krv-serve's ExportAnswer).
class PluginSession {
 public:
  // The directory text that CS_Prepare needs: `directory` with a trailing
  // '/' added when it ends in no separator ('/', or on Windows '\\' too).
  static std::string PrepareDirectory(const std::string& directory);

  // Prepares the plug-in from the table files in `directory`. True only when
  // everything loaded and both modes prepared. Must run before any other
  // thread calls into the plug-in.
  static bool Prepare(const std::string& directory);

  // The lines of CS_LastPrepareMessage: why the last Prepare failed, and
  // warnings that did not fail it. Empty lines are dropped.
  static std::vector<std::string> PrepareMessages();

  // The schema document, exactly as CS_GetSchema writes it. Throws
  // ToolError when the plug-in gives no document.
  static std::string Schema();

  // "KRV_2021 1.0" and the like, for --version.
  static std::string Version();
};

}  // namespace krv::tools

#endif  // KRV_TOOLS_COMMON_PLUGIN_SESSION_H_
