// The ordered executor on any number of workers and slots, with and without
// a byte budget, writing on a thread of its own or on the caller's: every
// item is worked once and written once, in input order; the results waiting
// stay within the budget plus one per worker and one more; a failing stage ends the run
// as the header says. The suite's name has "Threads" in it, so that the
// ThreadSanitizer run of scripts/sanitize.sh covers it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/ordered_executor.h"

namespace krv::testing {
namespace {

using host::OrderedExecutor;

struct Case {
  const char* name;
  unsigned workers;
  size_t slots;
  uint64_t budget;
  bool writeOnCaller;
};

const Case kCases[] = {
    {"one worker, two slots", 1, 2, OrderedExecutor::kNoBudget, false},
    {"four workers, four slots", 4, 4, OrderedExecutor::kNoBudget, false},
    {"eight workers, two slots", 8, 2, OrderedExecutor::kNoBudget, false},
    {"three workers, writing on the caller", 3, 2, OrderedExecutor::kNoBudget, true},
    {"a budget of some items, one worker", 1, 4, 4000, false},
    {"a budget of some items, five workers", 5, 4, 4000, false},
    {"a budget below one item", 4, 3, 10, false},
    {"no budget at all", 3, 3, 0, false},
    {"a budget, writing on the caller", 4, 2, 6000, true},
};

// Batches of irregular sizes: 1 to 70 items each.
size_t BatchSize(size_t batch) { return 1 + (batch * 37) % 70; }
// Items of irregular weights: what they hold and how long they take.
uint64_t ItemBytes(size_t item) { return 100 + (item * 131) % 900; }
constexpr uint64_t kMostItemBytes = 1000;

void Spin(size_t item) {
  volatile uint64_t sink = 0;
  for (size_t i = 0; i < (item * 7919) % 3000; ++i) sink = sink + i;
}

// One run's record: the batches read, what each item was worked into, and
// what the writer saw.
struct Recorder {
  explicit Recorder(const Case& c) : executor({c.workers, c.slots, c.budget, c.writeOnCaller}), batches(executor.slots()) {}

  struct Batch {
    size_t firstItem = 0;  // the item number of its first item
    std::vector<uint64_t> results;
  };

  OrderedExecutor executor;
  std::vector<Batch> batches;
  size_t totalBatches = 40;
  size_t nextItem = 0;
  size_t batchesRead = 0;
  std::vector<uint64_t> written;  // results in the order written
  std::atomic<uint64_t> held{0};
  std::atomic<uint64_t> mostHeld{0};
  bool allWhole = true;
  std::mutex workers;  // only to check that no worker number runs twice at once
  std::vector<std::atomic<int>> busy = std::vector<std::atomic<int>>(64);
  bool overlapped = false;

  OrderedExecutor::Stages Stages(size_t failRead = SIZE_MAX, size_t failWork = SIZE_MAX,
                                 size_t failWrite = SIZE_MAX) {
    OrderedExecutor::Stages stages;
    stages.read = [this, failRead](size_t slot) -> size_t {
      if (batchesRead == failRead) throw std::runtime_error("read failed");
      if (batchesRead == totalBatches) return 0;
      Batch& batch = batches[slot];
      const size_t count = BatchSize(batchesRead++);
      batch.firstItem = nextItem;
      batch.results.assign(count, 0);
      nextItem += count;
      return count;
    };
    stages.work = [this, failWork](size_t slot, size_t index, unsigned worker) -> uint64_t {
      if (busy[worker].fetch_add(1) != 0) overlapped = true;
      const size_t item = batches[slot].firstItem + index;
      Spin(item);
      busy[worker].fetch_sub(1);
      if (item == failWork) throw std::runtime_error("work failed");
      batches[slot].results[index] = item + 1;
      const uint64_t bytes = ItemBytes(item);
      const uint64_t now = held.fetch_add(bytes) + bytes;
      uint64_t most = mostHeld.load();
      while (now > most && !mostHeld.compare_exchange_weak(most, now)) {
      }
      return bytes;
    };
    stages.write = [this, failWrite](size_t slot, size_t first, size_t end) {
      Batch& batch = batches[slot];
      if (first != 0 || end != batch.results.size()) allWhole = false;
      for (size_t index = first; index < end; ++index) {
        const size_t item = batch.firstItem + index;
        if (item == failWrite) throw std::runtime_error("write failed");
        written.push_back(batch.results[index]);
        held.fetch_sub(ItemBytes(item));
      }
    };
    return stages;
  }

  // Whether `written` is items 1..count in order.
  bool InOrder(size_t count) const {
    if (written.size() != count) return false;
    for (size_t i = 0; i < count; ++i) {
      if (written[i] != i + 1) return false;
    }
    return true;
  }
};

size_t ItemsOfBatches(size_t batches) {
  size_t items = 0;
  for (size_t batch = 0; batch < batches; ++batch) items += BatchSize(batch);
  return items;
}

TEST(OrderedExecutorThreadsTest, WritesEveryItemOnceInInputOrder) {
  for (const Case& c : kCases) {
    for (int round = 0; round < 3; ++round) {
      Recorder run(c);
      run.executor.Run(run.Stages());
      EXPECT_TRUE(run.InOrder(ItemsOfBatches(run.totalBatches)))
          << c.name << ": " << run.written.size() << " items written";
      EXPECT_FALSE(run.overlapped) << c.name << ": one worker number ran twice at once";
      EXPECT_EQ(run.held.load(), 0u) << c.name;
      if (c.budget == OrderedExecutor::kNoBudget) {
        EXPECT_TRUE(run.allWhole) << c.name << ": without a budget every batch comes whole";
      } else {
        EXPECT_LE(run.mostHeld.load(), c.budget + (c.workers + 1) * kMostItemBytes) << c.name;
        // Every budget here is below what a batch of 38 items holds.
        EXPECT_FALSE(run.allWhole) << c.name << ": the budget never held a batch back";
      }
    }
  }
}

TEST(OrderedExecutorThreadsTest, AnEmptyInputWritesNothing) {
  for (const Case& c : kCases) {
    Recorder run(c);
    run.totalBatches = 0;
    run.executor.Run(run.Stages());
    EXPECT_TRUE(run.written.empty()) << c.name;
  }
}

// The same executor runs again after a run, failed or not.
TEST(OrderedExecutorThreadsTest, RunsAgainAfterARun) {
  for (const Case& c : kCases) {
    Recorder run(c);
    EXPECT_THROW(run.executor.Run(run.Stages(SIZE_MAX, 50)), std::runtime_error) << c.name;
    Recorder again(c);
    for (int round = 0; round < 2; ++round) {
      again.written.clear();
      again.nextItem = 0;
      again.batchesRead = 0;
      again.executor.Run(again.Stages());
      EXPECT_TRUE(again.InOrder(ItemsOfBatches(again.totalBatches))) << c.name << ", round " << round;
    }
  }
}

TEST(OrderedExecutorThreadsTest, AFailingReadStillWritesTheBatchesReadBefore) {
  for (const Case& c : kCases) {
    for (size_t failAt : {size_t{0}, size_t{1}, size_t{7}}) {
      Recorder run(c);
      try {
        run.executor.Run(run.Stages(failAt));
        ADD_FAILURE() << c.name << ": no failure";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "read failed") << c.name;
      }
      EXPECT_TRUE(run.InOrder(ItemsOfBatches(failAt)))
          << c.name << ", read failing at batch " << failAt << ": " << run.written.size() << " written";
    }
  }
}

TEST(OrderedExecutorThreadsTest, AFailingWorkOrWriteEndsTheRunWithItsException) {
  for (const Case& c : kCases) {
    for (const char* stage : {"work", "write"}) {
      const size_t item = 300;
      Recorder run(c);
      try {
        run.executor.Run(std::string(stage) == "work" ? run.Stages(SIZE_MAX, item) : run.Stages(SIZE_MAX, SIZE_MAX, item));
        ADD_FAILURE() << c.name << ": no failure of " << stage;
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), std::string(stage) + " failed") << c.name;
      }
      // Whatever was written is a prefix of the input, short of the item.
      EXPECT_LE(run.written.size(), item) << c.name << ", " << stage;
      EXPECT_TRUE(run.InOrder(run.written.size())) << c.name << ", " << stage;
    }
  }
}

}  // namespace
}  // namespace krv::testing
