/*
 * Checks the queue's limits on running and waiting tasks, and that shutdown drains it. Gate holds
 * tasks inside their workers, so a test can fill the queue, observe it, and then let everything
 * finish.
 */
#include "bounded_task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace krv::serve {
namespace {

// Tasks that hold their worker until released, counting how many run at once.
class Gate {
 public:
  // The task keeps a pointer to the gate, so the gate must outlive the queue that runs it.
  std::function<void()> Task() {
    return [this] {
      const int now = ++running_;
      int seen = most_.load();
      // Raises the maximum without a lock; a failed exchange reloads seen, and the loop ends once
      // another thread has stored as much.
      while (now > seen && !most_.compare_exchange_weak(seen, now)) {
      }
      std::unique_lock lock(mutex_);
      // The flag lets tasks that start after Release pass straight through.
      open_.wait(lock, [this] { return released_; });
      --running_;
      ++finished_;
    };
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    open_.notify_all();
  }
  void WaitRunning(int count) {
    while (running_.load() < count) std::this_thread::yield();
  }
  int most() const { return most_.load(); }
  int finished() const { return finished_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  bool released_ = false;
  std::atomic<int> running_ = 0;
  std::atomic<int> most_ = 0;
  std::atomic<int> finished_ = 0;
};

TEST(BoundedTaskQueueThreads, RunsAtMostItsThreadsAndBlocksWhenTheQueueIsFull) {
  Gate gate;
  BoundedTaskQueue queue(2, 3);
  for (int i = 0; i < 5; ++i) queue.enqueue(gate.Task());  // 2 running, 3 queued
  // Both workers must be inside their tasks before the release, or most() might never reach 2.
  gate.WaitRunning(2);

  std::atomic<bool> sixthTaken = false;
  std::thread enqueuer([&] {
    queue.enqueue(gate.Task());
    sixthTaken = true;
  });
  // The queue is full: the sixth connection must wait for a slot.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sixthTaken.load());

  gate.Release();
  enqueuer.join();
  EXPECT_TRUE(sixthTaken.load());
  // Waits for the remaining tasks, so the counts below are final.
  queue.shutdown();
  EXPECT_EQ(gate.finished(), 6);
  EXPECT_EQ(gate.most(), 2);
}

TEST(BoundedTaskQueueThreads, ShutdownRunsWhatIsQueuedAndSurvivesAThrowingTask) {
  std::atomic<int> ran = 0;
  BoundedTaskQueue queue(1, 100);
  // The only worker meets the exception first and must survive it to run the other 50.
  queue.enqueue([] { throw std::runtime_error("a connection's handler failed"); });
  for (int i = 0; i < 50; ++i) queue.enqueue([&] { ++ran; });
  queue.shutdown();
  EXPECT_EQ(ran.load(), 50);
  queue.shutdown();  // a second shutdown, as the destructor does, is harmless
}

}  // namespace
}  // namespace krv::serve
