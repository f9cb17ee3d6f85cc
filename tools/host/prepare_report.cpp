/*
 * Keeps the outcome of a preparation and turns it into text for the user. The constructor splits
 * the plug-in's message into lines once, and Failure and the print methods build their output from
 * those lines.
 */
#include "prepare_report.h"

#include <cstdio>
#include <utility>

namespace krv::host {

PrepareReport::PrepareReport(bool prepared, std::string directory, const char* message)
    : prepared_(prepared), directory_(std::move(directory)) {
  // A null message counts as an empty one: messages_ stays empty.
  if (message == nullptr) return;
  const std::string_view text(message);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Empty lines are dropped, and so is one carriage return at a line's end: "a\r\n\nb" gives "a"
    // and "b".
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) messages_.emplace_back(line);
    start = end + 1;
  }
}

std::string PrepareReport::Failure(std::string_view program, NoReason noReason) const {
  // Built by appending: GCC 12 warns (-Wrestrict, a false positive) on a
  // literal joined to a temporary string for the 32-bit Windows target.
  std::string indent = "\n";
  // Only the lines after the first get the program's name here; PrintFailure puts it before the
  // first.
  indent += program;
  indent += ":   ";
  std::string text = "cannot prepare the tables in \"" + directory_ + "\":";
  for (const std::string& line : messages_) text += indent + line;
  if (messages_.empty() && noReason == NoReason::kSay) text += indent + "(the plug-in gave no reason)";
  return text;
}

void PrepareReport::PrintFailure(std::string_view program, NoReason noReason) const {
  const std::string text = Failure(program, noReason);
  // A string_view need not end in a NUL, so its length goes along as the precision.
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(), text.c_str());
}

void PrepareReport::PrintWarnings(std::string_view program) const {
  for (const std::string& line : messages_) {
    std::fprintf(stderr, "%.*s: tables: %s\n", static_cast<int>(program.size()), program.data(), line.c_str());
  }
}

}  // namespace krv::host
