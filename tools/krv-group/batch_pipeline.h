#ifndef KRV_TOOLS_KRV_GROUP_BATCH_PIPELINE_H_
#define KRV_TOOLS_KRV_GROUP_BATCH_PIPELINE_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace krv::group {

// Reading, working and writing of batches, overlapped: the calling thread
// reads batch n + 1 while the workers group batch n and a writer thread
// writes batch n - 1, so that no worker waits for a serial stage and the
// serial stages wait for nobody as long as they are faster than the workers.
//
// Batches live in a fixed number of slots, which bounds the memory held: a
// slot is read into again only after its batch was written. The items of a
// batch are handed to the workers in small chunks, and a worker that finds
// a batch fully claimed goes on to the next one read, so the end of a batch
// leaves no thread idle. The writer sees every batch whole and in the order
// read, so the output order never depends on the number of threads.
//
// Failure: when work or write throws, the other stages stop as soon as they
// can and Run rethrows the first exception. When read throws, the batches
// read before it are still worked and written (as a run that reads, works
// and writes one batch at a time would have left them), then Run rethrows.
class BatchPipeline {
 public:
  struct Stages {
    // Fills `slot` with the next batch and returns its number of items; 0
    // at the end of the input. Called on the thread of Run, one at a time.
    std::function<size_t(size_t slot)> read;
    // Works on item `index` of the batch in `slot`. `worker` is in
    // [0, workers): two calls with one worker never overlap, so per-worker
    // state needs no lock. Calls for one batch run in any order and at once.
    std::function<void(size_t slot, size_t index, unsigned worker)> work;
    // Writes the batch of `count` items in `slot`, every item worked. Called
    // on the writer thread, one batch at a time, in the order read.
    std::function<void(size_t slot, size_t count)> write;
  };

  // `workers` and `slots` are raised to 1 and 2 when smaller.
  BatchPipeline(unsigned workers, size_t slots);
  BatchPipeline(const BatchPipeline&) = delete;
  BatchPipeline& operator=(const BatchPipeline&) = delete;

  unsigned workers() const { return workers_; }
  size_t slots() const { return slots_.size(); }

  // Runs the stages over the whole input; returns when the last batch is
  // written. Not to be called from two threads at once.
  void Run(const Stages& stages);

 private:
  struct Slot {
    size_t count = 0;
    std::atomic<size_t> next{0};  // the first item not yet claimed
    std::atomic<size_t> done{0};  // items worked
    // Workers that may still claim items of the slot's batch, guarded by
    // mutex_: the slot is read into again only when none is left.
    unsigned holders = 0;
  };

  void Work(const Stages& stages, unsigned worker);
  void Write(const Stages& stages);
  void Fail(std::exception_ptr failure);
  Slot& SlotOf(uint64_t batch) { return *slots_[batch % slots_.size()]; }
  // Whether the reader may fill the slot of batch read_; mutex_ held.
  bool SlotFree();

  unsigned workers_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::mutex mutex_;
  // One condition per kind of waiter, so that a change wakes only the
  // threads it concerns.
  std::condition_variable slotFree_;   // the reader
  std::condition_variable batchRead_;  // the workers
  std::condition_variable batchDone_;  // the writer
  // Guarded by mutex_. Batches are numbered in the order read.
  uint64_t read_ = 0;      // batches published by the reader
  uint64_t claiming_ = 0;  // the first batch that may have unclaimed items
  uint64_t finished_ = 0;  // batches whose items are all worked
  uint64_t written_ = 0;   // batches written
  bool readEnded_ = false;
  std::exception_ptr failure_;
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_BATCH_PIPELINE_H_
