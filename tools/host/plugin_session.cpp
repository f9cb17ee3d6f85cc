/*
 * Wraps the plug-in's C functions in calls that take and return strings and reports. No state is
 * kept here between calls, so Prepare fetches the plug-in's message right after the preparation it
 * belongs to.
 */
#include "plugin_session.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "common/tool_error.h"
#include "platform/file_system.h"
#include "processor_krv.h"

namespace krv::host {

std::string PluginSession::PrepareDirectory(const std::string& directory) {
  // A folder given with its separator ("tables\" on Windows) keeps it.
  if (directory.empty() || platform::IsSeparator(directory.back())) return directory;
  // "tables" becomes "tables/"; an empty text has been returned unchanged above, since a lone '/'
  // would name the root.
  return directory + "/";
}

PrepareReport PluginSession::Prepare(const std::string& directory) {
  std::string text = PrepareDirectory(directory);
  const bool prepared = CS_Prepare(text.c_str());
  return PrepareReport(prepared, std::move(text), CS_LastPrepareMessage());
}

std::string PluginSession::Schema() {
  const uint32_t length = CS_GetSchema(nullptr, 0);
  // The upper bound keeps length + 1, the size with the NUL, within int32_t: the largest length
  // accepted is 2147483646.
  if (length == 0 || length >= static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    throw tools::ToolError("the plug-in gave no schema document");
  }
  std::string schema(length + 1, '\0');
  const uint32_t written = CS_GetSchema(schema.data(), static_cast<int32_t>(schema.size()));
  // The first call counts without the NUL, this one with it.
  if (written != length + 1) {
    throw tools::ToolError("the plug-in's schema document changed size while it was read");
  }
  schema.resize(length);
  return schema;
}

std::string PluginSession::Version() {
  return std::string(CS_PluginName()) + " " + std::to_string(CS_VersionMjr()) + "." +
         std::to_string(CS_VersionMnr());
}

}  // namespace krv::host
