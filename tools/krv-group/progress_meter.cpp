/*
 * Draws a status line on standard error and redraws it in place with a carriage return. Update
 * composes the text through Line, and lastWidth_ remembers how many columns are on the screen, so
 * that a shorter redraw, Clear or Print can blank what is left. The mutex covers both that width
 * and the writing itself.
 */
#include "progress_meter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>

namespace krv::group {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

// Rounds to whole units: 119.4 gives "119 s", 119.6 becomes 120 and gives "2 min", and 7200 gives
// "2.0 h".
std::string Duration(double seconds) {
  const auto whole = static_cast<uint64_t>(seconds + 0.5);
  char text[64];
  if (whole < 120) {
    std::snprintf(text, sizeof text, "%" PRIu64 " s", whole);
  } else if (whole < 7200) {
    std::snprintf(text, sizeof text, "%" PRIu64 " min", (whole + 30) / 60);
  } else {
    std::snprintf(text, sizeof text, "%.1f h", seconds / 3600.0);
  }
  return text;
}

}  // namespace

// lastDraw_ begins at the start time, so a run shorter than kRedrawInterval draws nothing.
ProgressMeter::ProgressMeter(bool enabled, Totals totals)
    : enabled_(enabled), totals_(totals), start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

void ProgressMeter::Update(uint64_t casesDone, uint64_t bytesDone) {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // A skipped update loses nothing, since the counts are running totals and not increments.
  if (now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::string line = Line(casesDone, bytesDone, seconds);
  // Pad over the rest of a longer previous line instead of relying on
  // terminal escape sequences.
  const size_t width = line.size();
  if (width < lastWidth_) line.append(lastWidth_ - width, ' ');
  lastWidth_ = width;
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
}

void ProgressMeter::Clear() {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  ClearLocked();
}

// Also prints when the meter is disabled. No newline is added, so the format must end with one, or
// the next redraw overwrites the message.
void ProgressMeter::Print(const char* format, ...) {
  std::lock_guard lock(mutex_);
  if (enabled_) ClearLocked();
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}

// The caller must hold mutex_, which is not recursive. A width of 0 means that no line is showing.
void ProgressMeter::ClearLocked() {
  if (lastWidth_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(lastWidth_), "");
  std::fflush(stderr);
  lastWidth_ = 0;
}

std::string ProgressMeter::Line(uint64_t casesDone, uint64_t bytesDone, double seconds) const {
  const double rate = seconds > 0 ? static_cast<double>(casesDone) / seconds : 0.0;
  // The share of the work done: by cases when their total is known, else by
  // input bytes.
  std::optional<double> share;
  char text[160];
  int length = 0;
  if (totals_.cases && *totals_.cases > 0) {
    share = static_cast<double>(casesDone) / static_cast<double>(*totals_.cases);
    length = std::snprintf(text, sizeof text, "krv-group: %" PRIu64 " of %" PRIu64 " cases (%.0f%%)",
                           casesDone, *totals_.cases, 100.0 * *share);
  } else if (totals_.bytes && *totals_.bytes > 0) {
    share = static_cast<double>(bytesDone) / static_cast<double>(*totals_.bytes);
    length = std::snprintf(text, sizeof text, "krv-group: %" PRIu64 " cases (%.0f%% of the input)", casesDone,
                           100.0 * *share);
  } else {
    length = std::snprintf(text, sizeof text, "krv-group: %" PRIu64 " cases", casesDone);
  }
  // snprintf returns the length it wanted, which may exceed the buffer, or a negative value on
  // failure; the bounds keep the copy within 0 to 159 characters.
  std::string line(text, std::min(static_cast<size_t>(length > 0 ? length : 0), sizeof text - 1));
  std::snprintf(text, sizeof text, ", %.0f cases/s", rate);
  line += text;
  // Assumes a steady pace: 12 s for a share of 0.24 leaves 12 * 0.76 / 0.24 = 38 s. A share of 0
  // would divide by zero.
  if (share && *share > 0.0 && *share < 1.0) {
    line += ", " + Duration(seconds * (1.0 - *share) / *share) + " left";
  }
  return line;
}

}  // namespace krv::group
