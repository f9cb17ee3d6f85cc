/*
 * Runs a read, a work and a write stage over numbered batches on a ring of slots, batch b living
 * in slot b % slots. The thread of Run reads, the workers claim items through atomics, and one
 * writer follows in batch order. The hand-overs between them go through counters under mutex_,
 * which keep written_ <= finished_ <= read_. The stages themselves run without the lock, so a slow
 * one does not hold up the bookkeeping of the others.
 */
#include "batch_pipeline.h"

#include <algorithm>
#include <thread>

namespace krv::group {

namespace {
// Items claimed at once: enough to keep the claims off the workers' path,
// few enough that the last ones of a batch spread over the threads.
constexpr size_t kChunk = 8;
}  // namespace

BatchPipeline::BatchPipeline(unsigned workers, size_t slots) : workers_(std::max(workers, 1u)) {
  slots_.resize(std::max<size_t>(slots, 2));
  for (auto& slot : slots_) slot = std::make_unique<Slot>();
}

// Keeps only the first exception and wakes every kind of waiter, since all three wait predicates
// test failure_. It takes mutex_ itself, so a caller must have released it.
void BatchPipeline::Fail(std::exception_ptr failure) {
  std::lock_guard lock(mutex_);
  if (!failure_) failure_ = failure;
  slotFree_.notify_all();
  batchRead_.notify_all();
  batchDone_.notify_all();
}

bool BatchPipeline::SlotFree() {
  // In the first round no slot has been used yet. Later the batch that last held the slot must be
  // written and left by its workers: with 3 slots and read_ at 3, slot 0 opens once written_ is at
  // least 1 and its holders are 0.
  if (read_ < slots_.size()) return true;
  return written_ + slots_.size() > read_ && SlotOf(read_).holders == 0;
}

void BatchPipeline::Run(const Stages& stages) {
  read_ = claiming_ = finished_ = written_ = 0;
  readEnded_ = false;
  failure_ = nullptr;

  std::vector<std::thread> threads;
  threads.reserve(workers_ + 1);
  for (unsigned worker = 0; worker < workers_; ++worker) {
    threads.emplace_back([this, &stages, worker] { Work(stages, worker); });
  }
  threads.emplace_back([this, &stages] { Write(stages); });

  std::exception_ptr readFailure;
  try {
    for (;;) {
      uint64_t batch = 0;
      {
        std::unique_lock lock(mutex_);
        slotFree_.wait(lock, [this] { return failure_ || SlotFree(); });
        if (failure_) break;
        batch = read_;
      }
      Slot& slot = SlotOf(batch);
      const size_t count = stages.read(static_cast<size_t>(batch % slots_.size()));
      if (count == 0) break;
      slot.count = count;
      slot.next.store(0, std::memory_order_relaxed);
      slot.done.store(0, std::memory_order_relaxed);
      // The workers see count, next and done through this lock, so read_ may move only after those
      // are set.
      std::lock_guard lock(mutex_);
      ++read_;
      batchRead_.notify_all();
    }
  } catch (...) {
    readFailure = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    readEnded_ = true;
    batchRead_.notify_all();
    batchDone_.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  if (failure_) std::rethrow_exception(failure_);
  if (readFailure) std::rethrow_exception(readFailure);
}

void BatchPipeline::Work(const Stages& stages, unsigned worker) {
  for (;;) {
    uint64_t batch = 0;
    {
      std::unique_lock lock(mutex_);
      batchRead_.wait(lock, [this] { return failure_ || claiming_ < read_ || readEnded_; });
      if (failure_ || claiming_ == read_) return;  // failed, or nothing left to read
      batch = claiming_;
      ++SlotOf(batch).holders;
    }
    Slot& slot = SlotOf(batch);
    const size_t slotIndex = static_cast<size_t>(batch % slots_.size());
    try {
      for (;;) {
        // Claims past count do no harm, as next goes back to 0 before the slot is reused. 20 items
        // are claimed as 0-7, 8-15 and 16-19, and the one worker that brings done to 20 closes the
        // batch.
        const size_t first = slot.next.fetch_add(kChunk, std::memory_order_relaxed);
        if (first >= slot.count) break;
        const size_t last = std::min(first + kChunk, slot.count);
        for (size_t index = first; index < last; ++index) stages.work(slotIndex, index, worker);
        // The release publishes the items' results to the writer, which
        // takes them after the lock below.
        if (slot.done.fetch_add(last - first, std::memory_order_acq_rel) + (last - first) == slot.count) {
          std::lock_guard lock(mutex_);
          // Batches finish out of order when their last items end so; the
          // writer follows the oldest.
          while (finished_ < read_ && SlotOf(finished_).done.load(std::memory_order_acquire) ==
                                          SlotOf(finished_).count) {
            // If batch 4 ends before batch 3, finished_ stays at 3; the end of batch 3 then moves
            // it to 5.
            ++finished_;
          }
          batchDone_.notify_one();
        }
      }
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        --slot.holders;
      }
      Fail(std::current_exception());
      return;
    }
    std::lock_guard lock(mutex_);
    // The last worker to leave a written batch frees its slot.
    if (--slot.holders == 0 && written_ > batch) slotFree_.notify_one();
    // The first worker to leave moves claiming_ on, and later ones find it moved. A batch is left
    // this way only when all its items are claimed. Because holders drops under the same lock,
    // nobody can join a batch whose slot is already free.
    if (claiming_ == batch) ++claiming_;
  }
}

void BatchPipeline::Write(const Stages& stages) {
  for (;;) {
    uint64_t batch = 0;
    {
      std::unique_lock lock(mutex_);
      batchDone_.wait(lock, [this] {
        return failure_ || written_ < finished_ || (readEnded_ && written_ == read_);
      });
      // Without a failure, equality here means that reading has ended and every batch is written.
      if (failure_ || written_ == finished_) return;
      batch = written_;
    }
    try {
      stages.write(static_cast<size_t>(batch % slots_.size()), SlotOf(batch).count);
    } catch (...) {
      Fail(std::current_exception());
      return;
    }
    std::lock_guard lock(mutex_);
    ++written_;
    slotFree_.notify_one();
  }
}

}  // namespace krv::group
