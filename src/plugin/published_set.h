#ifndef KRV_PLUGIN_PUBLISHED_SET_H_
#define KRV_PLUGIN_PUBLISHED_SET_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace krv {

class PreparedSet;

// The one current PreparedSet: calls read it without waiting, and a reload
// replaces it at once.
//
// A call holds the set through a Reader from its start to its end. Publish
// makes another set current, then waits until every call that may still be
// reading the set it replaced has ended, and returns that set, which no call
// reads any more: the caller frees it. A call that begins during a Publish
// reads the new set.
//
// Reading costs a call two atomic operations on a counter that few other
// threads share (calls count themselves in one of many counters, chosen by the
// address of their stack, in one of two banks that Publish takes turns to
// drain), so that calls on many threads do not contend for one cache line as
// they would for one reference count or one lock.
//
// Threading: Read from any number of threads at once; Publish from one thread
// at a time (the caller serialises reloads). Does not own the sets.
class PublishedSet {
 public:
  // A call's hold on the set that was current when it began. Movable, not
  // copyable; the hold ends with the object.
  class Reader {
   public:
    Reader(Reader&& other) noexcept : set_(other.set_), counter_(std::exchange(other.counter_, nullptr)) {}
    Reader& operator=(Reader&&) = delete;
    ~Reader() {
      if (counter_ != nullptr) counter_->fetch_sub(1, std::memory_order_release);
    }
    const PreparedSet& operator*() const { return *set_; }
    const PreparedSet* operator->() const { return set_; }

   private:
    friend class PublishedSet;
    Reader(const PreparedSet* set, std::atomic<uint32_t>* counter) : set_(set), counter_(counter) {}
    const PreparedSet* set_;
    std::atomic<uint32_t>* counter_;
  };

  // `initial` (never null) is current until the first Publish.
  explicit PublishedSet(const PreparedSet* initial) noexcept : current_(initial) {}
  PublishedSet(const PublishedSet&) = delete;
  PublishedSet& operator=(const PublishedSet&) = delete;

  Reader Read() const noexcept;
  // Makes `next` (never null) current and returns the set it replaced, once
  // no call reads that any more.
  const PreparedSet* Publish(const PreparedSet* next) noexcept;

 private:
  static constexpr size_t kCounters = 64;
  struct alignas(64) Counter {
    std::atomic<uint32_t> active{0};
  };

  std::atomic<const PreparedSet*> current_;
  // Each Publish adds one; calls count in the bank of its lowest bit.
  std::atomic<uint32_t> epoch_{0};
  mutable std::array<std::array<Counter, kCounters>, 2> banks_;
};

}  // namespace krv

#endif  // KRV_PLUGIN_PUBLISHED_SET_H_
