#ifndef KRV_TOOLS_KRV_GROUP_PROGRESS_METER_H_
#define KRV_TOOLS_KRV_GROUP_PROGRESS_METER_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

// The printf dialect of Print: on Windows the tools are built with the
// conforming one (%zu, %llu), not the system runtime's.
#if defined(__MINGW32__)
#define KRV_PRINTF_FORMAT gnu_printf
#else
#define KRV_PRINTF_FORMAT printf
#endif

namespace krv::group {

// The one-line progress display on standard error:
//   krv-group: 12000 of 50000 cases (24%), 8100 cases/s, 5 s left
// The total is shown when known; otherwise the share of the input bytes read
// gives the percentage and the time left. A disabled meter prints nothing.
// Thread-safe: messages of several threads go through Print, so that none
// lands in the middle of the line or is drawn over.
class ProgressMeter {
 public:
  struct Totals {
    std::optional<uint64_t> cases;
    std::optional<uint64_t> bytes;
  };

  ProgressMeter(bool enabled, Totals totals);

  // Redraws the line, at most a few times a second.
  void Update(uint64_t casesDone, uint64_t bytesDone);
  // Clears the line, so that a message or the summary starts on a clean
  // one; the next Update draws it again.
  void Clear();
  // Prints a message (printf format) on standard error, on a line of its
  // own; the next Update draws the progress line again.
  void Print(const char* format, ...) __attribute__((format(KRV_PRINTF_FORMAT, 2, 3)));

 private:
  std::string Line(uint64_t casesDone, uint64_t bytesDone, double seconds) const;
  void ClearLocked();

  bool enabled_;
  Totals totals_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  std::mutex mutex_;
  // Guarded by mutex_.
  size_t lastWidth_ = 0;
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_PROGRESS_METER_H_
