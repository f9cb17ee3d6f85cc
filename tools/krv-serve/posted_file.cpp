/*
 * Gives a posted body a short life on disk: the constructor makes a fresh folder with mkdtemp and
 * writes the body there, and the destructor removes folder and file together. The name is joined
 * to the folder as it comes, so callers pass it through SafeName first; Shown later cuts the
 * folder out of messages.
 */
#include "posted_file.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/tool_error.h"

namespace krv::serve {

PostedFile::PostedFile(std::string_view body, const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/krv-serve-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw tools::ToolError("cannot make a temporary folder for the file");
  folder_ = pattern;
  path_ = folder_ + "/" + name;
  std::FILE* file = std::fopen(path_.c_str(), "wb");
  bool kept = file != nullptr && std::fwrite(body.data(), 1, body.size(), file) == body.size();
  // Buffered bytes may reach the disk only now, so a full disk can first show here.
  if (file != nullptr && std::fclose(file) != 0) kept = false;
  if (!kept) {
    // The destructor does not run when a constructor throws, so the folder goes here.
    Remove();
    throw tools::ToolError("cannot keep the file for grouping");
  }
}

PostedFile::~PostedFile() { Remove(); }

void PostedFile::Remove() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string PostedFile::Shown(std::string message) const {
  const std::string prefix = folder_ + "/";
  for (size_t at = message.find(prefix); at != std::string::npos; at = message.find(prefix, at)) {
    message.erase(at, prefix.size());
  }
  return message;
}

std::string PostedFile::SafeName(std::string_view name, std::string_view format) {
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string safe;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    if (safe.size() < 100) safe += plain ? c : '_';
  }
  // Dots alone could name a folder: ".." with format csv becomes "cases.csv".
  if (safe.empty() || safe.find_first_not_of('.') == std::string::npos) {
    safe = std::string("cases.") + std::string(format);
  }
  return safe;
}

}  // namespace krv::serve
