#include "limit_options.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "common/option_value.h"
#include "common/tool_error.h"
#include "host/export_call.h"

namespace krv::group {

namespace {

// The most that --response-memory and --max-line may ask for: 1T, or on a
// 32-bit system half its address space, so that every size fits a size_t.
constexpr uint64_t kLargestMemory =
    std::min<uint64_t>(uint64_t{1} << 40, std::numeric_limits<size_t>::max() / 2 + 1);

}  // namespace

bool LimitOptions::Take(std::string_view name, const std::function<std::string()>& value) {
  if (name == "-j" || name == "--threads") {
    threads = static_cast<unsigned>(tools::ParseCount(name, value(), 1, kMaximumThreads));
  } else if (name == "--response-memory") {
    responseMemory = tools::ParseSize(name, value(), host::ExportCall::kMinimumCapacity, kLargestMemory);
  } else if (name == "--max-line") {
    maxLine = static_cast<size_t>(tools::ParseSize(name, value(), 1, kLargestMemory));
  } else if (name == "--max-spell-rows") {
    maxSpellRows = tools::ParseCount(name, value(), 1, uint64_t{1} << 32);
  } else {
    return false;
  }
  return true;
}

void LimitOptions::CheckThreadShare() const {
  if (ResponseLimit() >= host::ExportCall::kMinimumCapacity) return;
  throw tools::UsageError("--response-memory " + tools::ShowSize(responseMemory) + " on " + std::to_string(threads) +
                          " threads leaves " + std::to_string(ResponseLimit()) + " bytes to a thread, less than the " +
                          std::to_string(host::ExportCall::kMinimumCapacity) +
                          " a response buffer needs; use fewer threads or more response memory");
}

void LimitOptions::Finish() {
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaximumThreads);
}

}  // namespace krv::group
