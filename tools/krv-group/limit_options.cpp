/*
 * Turns the limits on the command line into values a run can use. Declare gives an option whose
 * callback parses the text and stores it in this object; once the options are read, Finish settles
 * the thread count, and CheckThreadShare then tests whether the memory divides into large enough
 * buffers. Finish has to come first, because the share is divided by threads, which is 0 until
 * then.
 */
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

tools::OptionTable::Option LimitOptions::Declare(Limit limit, std::string_view help, std::string_view manual) {
  tools::OptionTable::Option option{.help = help, .manual = manual};
  switch (limit) {
    case Limit::kThreads:
      option.name = "--threads";
      option.shortName = 'j';
      option.valueName = "N";
      option.defaultText = "cores less 1, from 8 cores less 2";
      option.take = [this](std::string_view as, std::string_view value) {
        // The range starts at 1, so a typed value cannot leave the 0 that Finish takes for "not
        // given".
        threads = static_cast<unsigned>(tools::ParseCount(as, value, 1, kMaximumThreads));
      };
      break;
    case Limit::kResponseMemory:
      option.name = "--response-memory";
      option.valueName = "N";
      option.defaultText = tools::ShowSize(kDefaultResponseMemory);
      option.take = [this](std::string_view as, std::string_view value) {
        // The lower bound is what a single thread needs; with more threads, a value that passes
        // here can still fail CheckThreadShare.
        responseMemory = tools::ParseSize(as, value, host::ExportCall::kMinimumCapacity, kLargestMemory);
      };
      break;
    case Limit::kMaxLine:
      option.name = "--max-line";
      option.valueName = "N";
      option.defaultText = tools::ShowSize(kDefaultMaxLine);
      option.take = [this](std::string_view as, std::string_view value) {
        maxLine = static_cast<size_t>(tools::ParseSize(as, value, 1, kLargestMemory));
      };
      break;
    case Limit::kMaxSpellRows:
      option.name = "--max-spell-rows";
      option.valueName = "N";
      option.defaultText = std::to_string(kDefaultMaxSpellRows);
      option.take = [this](std::string_view as, std::string_view value) {
        maxSpellRows = tools::ParseCount(as, value, 1, uint64_t{1} << 32);
      };
      break;
  }
  return option;
}

void LimitOptions::CheckThreadShare() const {
  if (ResponseLimit() >= host::ExportCall::kMinimumCapacity) return;
  throw tools::UsageError("--response-memory " + tools::ShowSize(responseMemory) + " on " + std::to_string(threads) +
                          " threads leaves " + std::to_string(ResponseLimit()) + " bytes to a thread, less than the " +
                          std::to_string(host::ExportCall::kMinimumCapacity) +
                          " a response buffer needs; use fewer threads or more response memory");
}

unsigned LimitOptions::DefaultThreads(unsigned cores) {
  // 2 cores give 2 workers, 3 give 2, and both 7 and 8 give 6.
  const unsigned room = cores >= 8 ? 2 : (cores >= 3 ? 1 : 0);
  // The clamp matters on large machines: 300 cores less 2 are 298, cut to 256.
  return std::clamp(cores - room, 1u, kMaximumThreads);
}

void LimitOptions::Finish() {
  // hardware_concurrency may return 0 when the count is unknown; that becomes one core and so one
  // worker.
  if (threads == 0) threads = DefaultThreads(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace krv::group
