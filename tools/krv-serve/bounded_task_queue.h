#ifndef KRV_TOOLS_KRV_SERVE_BOUNDED_TASK_QUEUE_H_
#define KRV_TOOLS_KRV_SERVE_BOUNDED_TASK_QUEUE_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace krv::serve {

// The server's pool: a fixed number of worker threads and a queue of at most
// `queueLimit` accepted connections waiting for one. When the queue is full,
// Enqueue blocks the accepting thread, so further clients wait in the
// kernel's listen backlog instead of costing memory or threads here: however
// many connect, the server never runs more than `threads` handlers at once.
//
// enqueue is called by the one accepting thread; shutdown once, after the
// accepting has stopped. It runs every task still queued, then joins.
class BoundedTaskQueue : public httplib::TaskQueue {
 public:
  // `threads` and `queueLimit` are raised to 1 when 0.
  BoundedTaskQueue(size_t threads, size_t queueLimit);
  ~BoundedTaskQueue() override;

  BoundedTaskQueue(const BoundedTaskQueue&) = delete;
  BoundedTaskQueue& operator=(const BoundedTaskQueue&) = delete;

  void enqueue(std::function<void()> task) override;
  void shutdown() override;

 private:
  void Work();

  const size_t queueLimit_;
  std::mutex mutex_;
  std::condition_variable taskReady_;
  std::condition_variable slotFree_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_BOUNDED_TASK_QUEUE_H_
