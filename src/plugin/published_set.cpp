#include "plugin/published_set.h"

#include <thread>

namespace krv {

namespace {

// Threads' stacks lie at least tens of kilobytes apart, so the bits above the
// lowest 16 of a stack address tell most threads apart; the multiplication
// spreads them over the counters.
size_t CounterOf(const void* stackAddress, size_t counters) {
  const uint64_t high = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stackAddress)) >> 16;
  return static_cast<size_t>((high * 0x9E3779B97F4A7C15ull) >> 32) % counters;
}

}  // namespace

PublishedSet::Reader PublishedSet::Read() const noexcept {
  const char onTheStack = 0;
  const size_t index = CounterOf(&onTheStack, kCounters);
  for (;;) {
    const uint32_t epoch = epoch_.load();
    std::atomic<uint32_t>& counter = banks_[epoch & 1][index].active;
    counter.fetch_add(1);
    // Counted in the bank that a Publish now under way may already have
    // drained: count again in the other one.
    if (epoch_.load() == epoch) return Reader(current_.load(), &counter);
    counter.fetch_sub(1);
  }
}

// A call that read the replaced set counted itself, before it read the
// pointer, in the bank of the epoch it saw, and saw the epoch unchanged after
// counting. That epoch is the one this Publish ends (a call that saw the new
// epoch reads the new set, published before the epoch moved on), or an
// earlier one, whose bank the previous Publish drained before it returned. So
// draining the bank of the ending epoch waits for exactly the calls that
// matter.
const PreparedSet* PublishedSet::Publish(const PreparedSet* next) noexcept {
  const PreparedSet* replaced = current_.exchange(next);
  const uint32_t ending = epoch_.fetch_add(1);
  for (Counter& counter : banks_[ending & 1]) {
    while (counter.active.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }
  return replaced;
}

}  // namespace krv
