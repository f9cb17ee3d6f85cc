#ifndef KRV_TOOLS_KRV_SERVE_HTTP_MEMORY_BUDGET_H_
#define KRV_TOOLS_KRV_SERVE_HTTP_MEMORY_BUDGET_H_

#include <atomic>
#include <cstddef>
#include <utility>

namespace krv::serve {

// A count of the bytes that the server's connections hold in memory for one
// purpose (request bodies read or waiting for a worker; replies waiting for
// a slow reader), against a fixed limit, so that however many connections
// there are, what they hold together stays below a bound set by the workers
// and the size limits rather than by the number of clients.
//
// A Hold is the share of one connection: it gives its bytes back when it is
// reset or destroyed. Holds are taken and given back from any thread
// (atomics, no lock); the budget must outlive its holds.
class HttpMemoryBudget {
 public:
  class Hold {
   public:
    Hold() = default;
    ~Hold() { Reset(); }
    Hold(Hold&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    Hold& operator=(Hold&& other) noexcept {
      if (this != &other) {
        Reset();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
      }
      return *this;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // Whether it holds anything (an empty one is what a refused TryTake gives).
    explicit operator bool() const { return budget_ != nullptr; }
    size_t bytes() const { return bytes_; }

    void Reset() {
      if (budget_ != nullptr) budget_->held_.fetch_sub(bytes_, std::memory_order_acq_rel);
      budget_ = nullptr;
      bytes_ = 0;
    }

   private:
    friend class HttpMemoryBudget;
    Hold(HttpMemoryBudget* budget, size_t bytes) : budget_(budget), bytes_(bytes) {}

    HttpMemoryBudget* budget_ = nullptr;
    size_t bytes_ = 0;
  };

  explicit HttpMemoryBudget(size_t limit) : limit_(limit) {}

  HttpMemoryBudget(const HttpMemoryBudget&) = delete;
  HttpMemoryBudget& operator=(const HttpMemoryBudget&) = delete;

  // `bytes` more when they fit below the limit with what is held; an empty
  // Hold when they do not, and then nothing is taken.
  Hold TryTake(size_t bytes) {
    size_t held = held_.load(std::memory_order_acquire);
    do {
      if (bytes > limit_ || held > limit_ - bytes) return {};
    } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_acq_rel));
    return Hold(this, bytes);
  }

  // `bytes` more whatever is held: for memory that is already there (a reply
  // made after a check of full()), so that it is counted until it is freed.
  Hold Take(size_t bytes) {
    held_.fetch_add(bytes, std::memory_order_acq_rel);
    return Hold(this, bytes);
  }

  // Whether the holds have reached the limit.
  bool full() const { return held_.load(std::memory_order_acquire) >= limit_; }
  size_t held() const { return held_.load(std::memory_order_acquire); }
  size_t limit() const { return limit_; }

 private:
  const size_t limit_;
  std::atomic<size_t> held_ = 0;
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_HTTP_MEMORY_BUDGET_H_
