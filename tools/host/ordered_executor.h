#ifndef KRV_TOOLS_HOST_ORDERED_EXECUTOR_H_
#define KRV_TOOLS_HOST_ORDERED_EXECUTOR_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace krv::host {

// Reading, working and writing of batches of items, overlapped: the thread
// of Run reads batch n + 1 while the workers work on batch n and the writer
// writes batch n - 1, so that no worker waits for a serial stage and the
// serial stages wait for nobody as long as they are faster than the workers.
//
// Memory is bounded twice. Batches live in a fixed number of slots: a slot
// is read into again only after its batch was written. And the bytes that
// the worked items' results hold until they are written (as `work` counts
// them) are held to a budget: once they reach it, no further item starts
// except the next one of the oldest batch, and only when everything before
// it is written, which the writer then gets alone. So besides the budget,
// at most one result per worker and that one more wait. Without a budget,
// and always while the results stay below it, the writer gets every batch
// whole.
//
// The items of a batch are handed to the workers in small chunks (one at a
// time with a budget), and a worker that finds a batch fully claimed goes on
// to the next one read, so the end of a batch leaves no thread idle. The
// writer sees the items in the order read, so the output order never
// depends on the number of threads.
//
// Failure: when work or write throws, the other stages stop as soon as they
// can and Run rethrows the first exception. When read throws, the batches
// read before it are still worked and written (as a run that reads, works
// and writes one batch at a time would have left them), then Run rethrows.
//
// Threads: Run starts `workers` threads for the work and, unless the writer
// runs on the calling thread, one for the write; all have ended when Run
// returns or throws.
class OrderedExecutor {
 public:
  static constexpr uint64_t kNoBudget = UINT64_MAX;

  struct Settings {
    unsigned workers = 1;  // raised to 1
    size_t slots = 2;      // raised to 2
    // The most bytes that worked results may hold until they are written.
    uint64_t budget = kNoBudget;
    // Whether write runs on the thread of Run, between its reads, rather
    // than on a thread of its own: for stages that must share one thread
    // (an interpreter's lock held by the caller's thread only).
    bool writeOnCaller = false;
  };

  struct Stages {
    // Fills `slot` with the next batch and returns its number of items; 0
    // at the end of the input. Called on the thread of Run, one at a time.
    std::function<size_t(size_t slot)> read;
    // Works on item `index` of the batch in `slot` and returns the bytes its
    // result holds until it is written (0 without a budget). `worker` is in
    // [0, workers): two calls with one worker never overlap, so per-worker
    // state needs no lock. Calls for one batch run in any order and at once.
    std::function<uint64_t(size_t slot, size_t index, unsigned worker)> work;
    // Writes the items [first, end) of the batch in `slot`, every one
    // worked. Called on one thread, one call at a time, in the order read:
    // a batch comes whole (first 0, end its count) unless the budget was
    // reached, and then in consecutive pieces. Items from `end` on may be
    // worked meanwhile; the slot's batch is not read into again until its
    // last piece was written.
    std::function<void(size_t slot, size_t first, size_t end)> write;
  };

  explicit OrderedExecutor(Settings settings);
  OrderedExecutor(const OrderedExecutor&) = delete;
  OrderedExecutor& operator=(const OrderedExecutor&) = delete;

  unsigned workers() const { return settings_.workers; }
  size_t slots() const { return slots_.size(); }

  // Runs the stages over the whole input; returns when the last batch is
  // written. Not to be called from two threads at once, nor from a stage.
  void Run(const Stages& stages);

 private:
  struct Slot {
    size_t count = 0;
    std::atomic<size_t> next{0};     // the first item not yet claimed
    std::atomic<size_t> done{0};     // items worked
    std::atomic<size_t> written{0};  // items written, a prefix
    // What each item's result holds, with a budget; an item's entry is
    // written by its worker before `done` counts it.
    std::vector<uint64_t> bytes;
    // Workers that may still claim items of the slot's batch, guarded by
    // mutex_: the slot is read into again only when none is left.
    unsigned holders = 0;
  };
  // A piece for the writer: items [first, end) of `batch`.
  struct Piece {
    uint64_t batch = 0;
    size_t first = 0;
    size_t end = 0;
  };

  bool limited() const { return settings_.budget != kNoBudget; }
  bool OverBudget() const { return held_.load(std::memory_order_acquire) >= settings_.budget; }

  void Work(const Stages& stages, unsigned worker);
  // Works the items that `worker` can claim of `batch`; returns when it can
  // claim no more.
  void WorkBatch(const Stages& stages, uint64_t batch, unsigned worker);
  void Write(const Stages& stages);
  void RunWritingOnCaller(const Stages& stages, std::exception_ptr* readFailure);
  // Reads the next batch into the slot of batch read_; false at the end.
  bool Read(const Stages& stages);
  void EndReading();
  // Writes `piece` and accounts for it; false when write threw.
  bool WritePiece(const Stages& stages, const Piece& piece);
  void Fail(std::exception_ptr failure);
  void WakeWriter() { writerWakes_->notify_one(); }

  Slot& SlotOf(uint64_t batch) { return *slots_[batch % slots_.size()]; }
  size_t SlotIndex(uint64_t batch) const { return static_cast<size_t>(batch % slots_.size()); }
  // These with mutex_ held.
  bool SlotFree();
  bool Claimable();
  bool HeadClaimable();
  bool PieceReady();
  // Moves claiming_ past the batches fully claimed.
  void AdvanceClaiming();
  Piece TakePiece();

  Settings settings_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::mutex mutex_;
  // One condition per kind of waiter, so that a change wakes only the
  // threads it concerns. With the writer on the caller's thread, the writer
  // waits on slotFree_ too.
  std::condition_variable slotFree_;   // the reader
  std::condition_variable batchRead_;  // the workers
  std::condition_variable batchDone_;  // the writer
  std::condition_variable* writerWakes_ = &batchDone_;
  // Guarded by mutex_. Batches are numbered in the order read.
  uint64_t read_ = 0;      // batches published by the reader
  uint64_t claiming_ = 0;  // the first batch that may have unclaimed items, at least written_
  uint64_t finished_ = 0;  // batches whose items are all worked, at least written_
  uint64_t written_ = 0;   // batches written whole
  bool readEnded_ = false;
  std::exception_ptr failure_;
  // written_, for the workers to see without the lock which batch is the
  // oldest.
  std::atomic<uint64_t> head_{0};
  // What the results worked but not written hold, with a budget.
  std::atomic<uint64_t> held_{0};
};

}  // namespace krv::host

#endif  // KRV_TOOLS_HOST_ORDERED_EXECUTOR_H_
