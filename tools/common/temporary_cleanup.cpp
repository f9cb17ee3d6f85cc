#include "temporary_cleanup.h"

#include <stdio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace krv::tools {

namespace {

struct Slot {
  std::atomic<const char*> path{nullptr};
  std::atomic<bool> directory{false};
};
std::array<Slot, TemporaryCleanup::kSlots> slots;

// Only async-signal-safe calls: unlink, rmdir, then the signal's own end.
extern "C" void RemoveAndRaise(int signal) {
  const int saved = errno;
  for (Slot& slot : slots) {
    const char* path = slot.path.load();
    if (path != nullptr && !slot.directory.load()) ::unlink(path);
  }
  for (Slot& slot : slots) {
    const char* path = slot.path.load();
    if (path != nullptr && slot.directory.load()) ::rmdir(path);
  }
  errno = saved;
  platform::EndBySignal(signal);
}

// Writers take turns; the handler reads the slots without it.
std::mutex slotsMutex;

}  // namespace

bool TemporaryCleanup::Track(const char* path, bool directory) {
  static std::once_flag installed;
  std::call_once(installed, [] { platform::InstallTerminationHandler(RemoveAndRaise); });
  std::lock_guard lock(slotsMutex);
  for (Slot& slot : slots) {
    if (slot.path.load() != nullptr) continue;
    // The kind is set before the path is published to the handler.
    slot.directory.store(directory);
    slot.path.store(path);
    return true;
  }
  return false;
}

void TemporaryCleanup::Untrack(const char* path) {
  std::lock_guard lock(slotsMutex);
  for (Slot& slot : slots) {
    if (slot.path.load() == path) slot.path.store(nullptr);
  }
}

}  // namespace krv::tools
