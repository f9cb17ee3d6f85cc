#include "case_pipeline.h"

#include <cstdio>

namespace krv::group {

namespace {
constexpr size_t kBatchCases = 4096;
constexpr size_t kBatchBytes = size_t{8} << 20;
// Batches in flight: one being read, one being taken, and two for the
// workers, so that the end of one batch overlaps the start of the next.
constexpr size_t kSlots = 4;
}  // namespace

CasePipeline::CasePipeline(unsigned workers, uint64_t budget)
    : executor_({.workers = workers, .slots = kSlots, .budget = budget}), batches_(executor_.slots()) {}

void CasePipeline::Run(const Fill& fill, const Work& work, const Take& take, std::string* readMessages) {
  messages_.clear();
  bool ended = false;
  host::OrderedExecutor::Stages stages;
  stages.read = [&](size_t slot) -> size_t {
    if (ended) return 0;
    std::vector<ComparedCase>& items = batches_[slot].items;
    size_t count = 0;
    size_t bytes = 0;
    while (count < kBatchCases && bytes < kBatchBytes) {
      if (count == items.size()) items.emplace_back();
      ComparedCase& item = items[count];
      item = ComparedCase{};
      if (!fill(&item)) {
        ended = true;
        break;
      }
      bytes += item.inputBytes;
      ++count;
    }
    if (count != 0 && readMessages != nullptr) {
      std::lock_guard lock(messagesMutex_);
      messages_.push_back(std::move(*readMessages));
      readMessages->clear();
    }
    return count;
  };
  stages.work = [&](size_t slot, size_t index, unsigned worker) -> uint64_t {
    return work(batches_[slot].items[index], worker);
  };
  stages.write = [&](size_t slot, size_t first, size_t end) {
    if (first == 0 && readMessages != nullptr) {
      std::string said;
      {
        std::lock_guard lock(messagesMutex_);
        said = std::move(messages_.front());
        messages_.pop_front();
      }
      std::fputs(said.c_str(), stderr);
    }
    std::vector<ComparedCase>& items = batches_[slot].items;
    for (size_t index = first; index < end; ++index) {
      take(items[index]);
      // What the budget counted goes now, not when the slot is read into.
      items[index] = ComparedCase{};
    }
  };
  try {
    executor_.Run(stages);
  } catch (...) {
    if (readMessages != nullptr) {
      for (const std::string& said : messages_) std::fputs(said.c_str(), stderr);
      std::fputs(readMessages->c_str(), stderr);
      readMessages->clear();
    }
    throw;
  }
  // The end of the input may have said something after the last batch.
  if (readMessages != nullptr) {
    std::fputs(readMessages->c_str(), stderr);
    readMessages->clear();
  }
}

}  // namespace krv::group
