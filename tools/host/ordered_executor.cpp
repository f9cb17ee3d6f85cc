#include "host/ordered_executor.h"

#include <algorithm>
#include <thread>

namespace krv::host {

namespace {
// Items claimed at once without a budget: enough to keep the claims off the
// workers' path, few enough that the last ones of a batch spread over the
// threads. With a budget one at a time, so that a worker never holds more
// than one result beyond it.
constexpr size_t kChunk = 8;
}  // namespace

OrderedExecutor::OrderedExecutor(Settings settings) : settings_(settings) {
  settings_.workers = std::max(settings_.workers, 1u);
  slots_.resize(std::max<size_t>(settings_.slots, 2));
  settings_.slots = slots_.size();
  for (auto& slot : slots_) slot = std::make_unique<Slot>();
}

void OrderedExecutor::Fail(std::exception_ptr failure) {
  std::lock_guard lock(mutex_);
  if (!failure_) failure_ = failure;
  slotFree_.notify_all();
  batchRead_.notify_all();
  batchDone_.notify_all();
}

bool OrderedExecutor::SlotFree() {
  if (read_ < slots_.size()) return true;
  return written_ + slots_.size() > read_ && SlotOf(read_).holders == 0;
}

bool OrderedExecutor::HeadClaimable() {
  if (written_ == read_) return false;
  Slot& head = SlotOf(written_);
  const size_t written = head.written.load(std::memory_order_acquire);
  return written < head.count && head.next.load(std::memory_order_acquire) == written;
}

bool OrderedExecutor::Claimable() {
  if (claiming_ == read_) return false;
  return !limited() || !OverBudget() || HeadClaimable();
}

void OrderedExecutor::AdvanceClaiming() {
  // A batch written is fully claimed, and its slot may already hold a later
  // batch: the batches from written_ on are the ones to look at.
  claiming_ = std::max(claiming_, written_);
  while (claiming_ < read_ && SlotOf(claiming_).next.load(std::memory_order_relaxed) >= SlotOf(claiming_).count) {
    ++claiming_;
  }
  // Workers held back by the budget wait for this at the end.
  if (readEnded_ && claiming_ == read_) batchRead_.notify_all();
}

bool OrderedExecutor::PieceReady() {
  if (written_ < finished_) return true;
  if (!limited() || written_ == read_ || !OverBudget()) return false;
  // Every item claimed is worked: `done` first, so that a claim between the
  // two loads makes them differ.
  Slot& head = SlotOf(written_);
  const size_t done = head.done.load(std::memory_order_acquire);
  const size_t claimed = std::min(head.next.load(std::memory_order_acquire), head.count);
  return done == claimed && done > head.written.load(std::memory_order_relaxed);
}

OrderedExecutor::Piece OrderedExecutor::TakePiece() {
  Slot& head = SlotOf(written_);
  const size_t first = head.written.load(std::memory_order_relaxed);
  const size_t end = written_ < finished_ ? head.count : head.done.load(std::memory_order_acquire);
  return {written_, first, end};
}

void OrderedExecutor::Run(const Stages& stages) {
  read_ = claiming_ = finished_ = written_ = 0;
  head_.store(0);
  held_.store(0);
  readEnded_ = false;
  failure_ = nullptr;
  writerWakes_ = settings_.writeOnCaller ? &slotFree_ : &batchDone_;

  std::vector<std::thread> threads;
  threads.reserve(settings_.workers + 1);
  for (unsigned worker = 0; worker < settings_.workers; ++worker) {
    threads.emplace_back([this, &stages, worker] { Work(stages, worker); });
  }
  std::exception_ptr readFailure;
  if (settings_.writeOnCaller) {
    RunWritingOnCaller(stages, &readFailure);
  } else {
    threads.emplace_back([this, &stages] { Write(stages); });
    try {
      while (Read(stages)) {
      }
    } catch (...) {
      readFailure = std::current_exception();
    }
    EndReading();
  }
  for (std::thread& thread : threads) thread.join();
  if (failure_) std::rethrow_exception(failure_);
  if (readFailure) std::rethrow_exception(readFailure);
}

bool OrderedExecutor::Read(const Stages& stages) {
  uint64_t batch = 0;
  {
    std::unique_lock lock(mutex_);
    slotFree_.wait(lock, [this] { return failure_ || SlotFree(); });
    if (failure_) return false;
    batch = read_;
  }
  Slot& slot = SlotOf(batch);
  const size_t count = stages.read(SlotIndex(batch));
  if (count == 0) return false;
  slot.count = count;
  slot.next.store(0, std::memory_order_relaxed);
  slot.done.store(0, std::memory_order_relaxed);
  slot.written.store(0, std::memory_order_relaxed);
  if (limited()) slot.bytes.resize(count);
  std::lock_guard lock(mutex_);
  ++read_;
  batchRead_.notify_all();
  return true;
}

void OrderedExecutor::EndReading() {
  std::lock_guard lock(mutex_);
  readEnded_ = true;
  batchRead_.notify_all();
  WakeWriter();
}

void OrderedExecutor::RunWritingOnCaller(const Stages& stages, std::exception_ptr* readFailure) {
  bool reading = true;
  for (;;) {
    Piece piece;
    {
      std::unique_lock lock(mutex_);
      slotFree_.wait(lock, [&] {
        return failure_ || PieceReady() || (reading && SlotFree()) || (!reading && written_ == read_);
      });
      if (failure_) return;
      // Writing first frees a slot and the memory its results hold.
      if (PieceReady()) {
        piece = TakePiece();
      } else if (!reading) {
        return;
      }
    }
    if (piece.end != 0) {
      if (!WritePiece(stages, piece)) return;
      continue;
    }
    try {
      if (Read(stages)) continue;
    } catch (...) {
      *readFailure = std::current_exception();
    }
    reading = false;
    EndReading();
  }
}

void OrderedExecutor::Work(const Stages& stages, unsigned worker) {
  for (;;) {
    uint64_t batch = 0;
    {
      std::unique_lock lock(mutex_);
      batchRead_.wait(lock, [this] { return failure_ || Claimable() || (readEnded_ && claiming_ == read_); });
      if (failure_ || !Claimable()) return;  // failed, or nothing left to read
      // Over the budget only the oldest batch goes on.
      batch = limited() && OverBudget() ? written_ : claiming_;
      ++SlotOf(batch).holders;
    }
    Slot& slot = SlotOf(batch);
    try {
      WorkBatch(stages, batch, worker);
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
    AdvanceClaiming();
  }
}

void OrderedExecutor::WorkBatch(const Stages& stages, uint64_t batch, unsigned worker) {
  Slot& slot = SlotOf(batch);
  const size_t slotIndex = SlotIndex(batch);
  for (;;) {
    size_t first = 0;
    size_t last = 0;
    if (!limited()) {
      first = slot.next.fetch_add(kChunk, std::memory_order_relaxed);
      if (first >= slot.count) return;
      last = std::min(first + kChunk, slot.count);
    } else if (!OverBudget()) {
      first = slot.next.fetch_add(1, std::memory_order_relaxed);
      if (first >= slot.count) return;
      last = first + 1;
    } else {
      // The next item of the oldest batch, once all before it are written.
      if (head_.load(std::memory_order_acquire) != batch) return;
      size_t expected = slot.written.load(std::memory_order_acquire);
      if (expected >= slot.count ||
          !slot.next.compare_exchange_strong(expected, expected + 1, std::memory_order_acq_rel)) {
        return;
      }
      first = expected;
      last = first + 1;
    }
    for (size_t index = first; index < last; ++index) {
      const uint64_t bytes = stages.work(slotIndex, index, worker);
      if (limited()) {
        slot.bytes[index] = bytes;
        held_.fetch_add(bytes, std::memory_order_acq_rel);
      }
    }
    // The release publishes the items' results to the writer, which takes
    // them after the lock below, or after its own acquire of `done`.
    const size_t done = slot.done.fetch_add(last - first, std::memory_order_acq_rel) + (last - first);
    if (done == slot.count) {
      std::lock_guard lock(mutex_);
      // Batches finish out of order when their last items end so; the
      // writer follows the oldest.
      while (finished_ < read_ &&
             SlotOf(finished_).done.load(std::memory_order_acquire) == SlotOf(finished_).count) {
        ++finished_;
      }
      WakeWriter();
    } else if (limited() && OverBudget()) {
      // A piece of the oldest batch may be due.
      std::lock_guard lock(mutex_);
      WakeWriter();
    }
  }
}

bool OrderedExecutor::WritePiece(const Stages& stages, const Piece& piece) {
  Slot& slot = SlotOf(piece.batch);
  try {
    stages.write(SlotIndex(piece.batch), piece.first, piece.end);
  } catch (...) {
    Fail(std::current_exception());
    return false;
  }
  if (limited()) {
    uint64_t bytes = 0;
    for (size_t index = piece.first; index < piece.end; ++index) bytes += slot.bytes[index];
    held_.fetch_sub(bytes, std::memory_order_acq_rel);
  }
  std::lock_guard lock(mutex_);
  slot.written.store(piece.end, std::memory_order_release);
  if (piece.end == slot.count) {
    ++written_;
    finished_ = std::max(finished_, written_);
    head_.store(written_, std::memory_order_release);
    AdvanceClaiming();
    slotFree_.notify_one();
  }
  // Fewer bytes held, or the oldest batch's next item free to start.
  if (limited()) batchRead_.notify_all();
  return true;
}

void OrderedExecutor::Write(const Stages& stages) {
  for (;;) {
    Piece piece;
    {
      std::unique_lock lock(mutex_);
      batchDone_.wait(lock, [this] { return failure_ || PieceReady() || (readEnded_ && written_ == read_); });
      if (failure_ || !PieceReady()) return;
      piece = TakePiece();
    }
    if (!WritePiece(stages, piece)) return;
  }
}

}  // namespace krv::host
