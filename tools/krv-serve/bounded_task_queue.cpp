#include "bounded_task_queue.h"

#include <algorithm>
#include <utility>

namespace krv::serve {

BoundedTaskQueue::BoundedTaskQueue(size_t threads, size_t queueLimit)
    : queueLimit_(std::max<size_t>(queueLimit, 1)) {
  threads = std::max<size_t>(threads, 1);
  workers_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

BoundedTaskQueue::~BoundedTaskQueue() { shutdown(); }

void BoundedTaskQueue::enqueue(std::function<void()> task) {
  {
    std::unique_lock lock(mutex_);
    slotFree_.wait(lock, [this] { return tasks_.size() < queueLimit_ || stopping_; });
    // A task is a connection to serve and close: it must run even when the
    // pool is stopping, or its socket would never be closed.
    tasks_.push_back(std::move(task));
  }
  taskReady_.notify_one();
}

void BoundedTaskQueue::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
  }
  taskReady_.notify_all();
  slotFree_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void BoundedTaskQueue::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      taskReady_.wait(lock, [this] { return !tasks_.empty() || stopping_; });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    slotFree_.notify_one();
    // The connection's own handler answers its errors; nothing that escapes
    // it may take a worker away from the pool.
    try {
      task();
    } catch (...) {
    }
  }
}

}  // namespace krv::serve
