/*
 * Adapts the plug-in's C calls to C++ strings: it completes the folder text before preparing,
 * splits the message text into lines, and fetches the schema with one call for its length and a
 * second for its bytes. Nothing is kept here between calls.
 */
#include "plugin_session.h"

#include <cstdint>
#include <limits>

#include "platform/file_system.h"
#include "processor_krv.h"
#include "tool_error.h"

namespace krv::tools {

// Empty text stays empty, because a "/" added to it would name the root folder.
std::string PluginSession::PrepareDirectory(const std::string& directory) {
  // A folder given with its separator ("tables\" on Windows) keeps it.
  if (directory.empty() || platform::IsSeparator(directory.back())) return directory;
  return directory + "/";
}

bool PluginSession::Prepare(const std::string& directory) {
  return CS_Prepare(PrepareDirectory(directory).c_str());
}

std::vector<std::string> PluginSession::PrepareMessages() {
  std::vector<std::string> lines;
  const char* message = CS_LastPrepareMessage();
  if (message == nullptr) return lines;
  std::string text(message);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string PluginSession::Schema() {
  const uint32_t length = CS_GetSchema(nullptr, 0);
  // The limit leaves room for the terminator: length + 1 must still fit the int32_t that the
  // second call takes.
  if (length == 0 || length >= static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    throw ToolError("the plug-in gave no schema document");
  }
  std::string schema(length + 1, '\0');
  const uint32_t written = CS_GetSchema(schema.data(), static_cast<int32_t>(schema.size()));
  // The second call must count the terminator as well: for a 100-byte document, 101.
  if (written != length + 1) throw ToolError("the plug-in's schema document changed size while it was read");
  schema.resize(length);
  return schema;
}

std::string PluginSession::Version() {
  return std::string(CS_PluginName()) + " " + std::to_string(CS_VersionMjr()) + "." +
         std::to_string(CS_VersionMnr());
}

}  // namespace krv::tools
