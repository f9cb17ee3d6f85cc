#ifndef KRV_TOOLS_KRV_GROUP_WORKER_POOL_H_
#define KRV_TOOLS_KRV_GROUP_WORKER_POOL_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace krv::group {

// A fixed set of threads that work through one batch of indexes at a time.
// The thread that calls Run is one of the workers, so a pool of one thread
// starts no thread at all. Run must not be called from two threads at once,
// nor from inside a task.
class WorkerPool {
 public:
  // task(index, worker): `worker` is in [0, size()); two calls with the same
  // worker never run at the same time, so per-worker state needs no lock.
  using Task = std::function<void(size_t index, unsigned worker)>;
  // Called on the thread of Run, after each task that thread finished, with
  // the number of tasks of the batch finished so far by all threads.
  using Progress = std::function<void(size_t done)>;

  // `threads` is raised to 1 when 0.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned size() const { return static_cast<unsigned>(threads_.size()) + 1; }

  // Runs task(i, worker) once for every i in [0, count) and returns when all
  // have finished. When a task throws, the indexes not yet started are
  // skipped and the first exception is rethrown here once every running task
  // has returned.
  void Run(size_t count, const Task& task, const Progress& progress = {});

 private:
  void Loop(unsigned worker);
  void Drain(unsigned worker, const Progress* progress);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  // Guarded by mutex_.
  uint64_t generation_ = 0;
  unsigned active_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  // Set under mutex_ before a generation starts; read by the workers after.
  const Task* task_ = nullptr;
  size_t count_ = 0;
  std::atomic<size_t> next_{0};
  std::atomic<size_t> done_{0};
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_WORKER_POOL_H_
