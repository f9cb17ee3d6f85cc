/*
 * Shares out a batch's indexes through one atomic counter. Run publishes the batch under the mutex
 * and raises the generation, which wakes each thread in Loop for one Drain, and the caller drains
 * alongside them. Run returns only after every thread has checked out.
 */
#include "worker_pool.h"

namespace krv::group {

WorkerPool::WorkerPool(unsigned threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads - 1);
  // With 4 threads, three start as workers 0 to 2 and Run's caller is worker 3.
  for (unsigned worker = 0; worker + 1 < threads; ++worker) {
    threads_.emplace_back([this, worker] { Loop(worker); });
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Run(size_t count, const Task& task, const Progress& progress) {
  if (count == 0) return;
  {
    std::lock_guard lock(mutex_);
    task_ = &task;
    count_ = count;
    next_.store(0);
    done_.store(0);
    failure_ = nullptr;
    active_ = static_cast<unsigned>(threads_.size());
    ++generation_;
  }
  wake_.notify_all();
  Drain(size() - 1, progress ? &progress : nullptr);

  std::unique_lock lock(mutex_);
  // Even a thread that got no index must check out first, since it still reads count_ and next_,
  // which the next batch overwrites.
  finished_.wait(lock, [this] { return active_ == 0; });
  task_ = nullptr;
  if (failure_) {
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    std::rethrow_exception(failure);
  }
}

void WorkerPool::Loop(unsigned worker) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    Drain(worker, nullptr);
    {
      std::lock_guard lock(mutex_);
      if (--active_ == 0) finished_.notify_one();
    }
  }
}

void WorkerPool::Drain(unsigned worker, const Progress* progress) {
  for (;;) {
    const size_t index = next_.fetch_add(1);
    if (index >= count_) return;
    try {
      (*task_)(index, worker);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      // Later fetches now get an index of at least count_ and stop.
      next_.store(count_);
    }
    const size_t done = done_.fetch_add(1) + 1;
    if (progress != nullptr) (*progress)(done);
  }
}

}  // namespace krv::group
