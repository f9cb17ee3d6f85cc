#include "temporary_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace krv::tools {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};

struct Slot {
  std::atomic<const char*> path{nullptr};
  std::atomic<bool> directory{false};
};
std::array<Slot, TemporaryCleanup::kSlots> slots;

// Only async-signal-safe calls: unlink, rmdir, raise.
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
  // SA_RESETHAND restored the default action and SA_NODEFER lets it act now.
  ::raise(signal);
}

void InstallHandlers() {
  for (int signal : kSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    // An ignore inherited from the parent is the user's choice.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveAndRaise;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(signal, &action, nullptr);
  }
}

sigset_t CleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kSignals) sigaddset(&set, signal);
  return set;
}

// Writers take turns; the handler reads the slots without it.
std::mutex slotsMutex;

}  // namespace

bool TemporaryCleanup::Track(const char* path, bool directory) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandlers);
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

TemporaryCleanup::Blocker::Blocker() {
  static_assert(sizeof saved_ >= sizeof(sigset_t));
  const sigset_t set = CleanupSignals();
  sigset_t saved;
  ::pthread_sigmask(SIG_BLOCK, &set, &saved);
  std::memcpy(saved_, &saved, sizeof saved);
}

TemporaryCleanup::Blocker::~Blocker() {
  sigset_t saved;
  std::memcpy(&saved, saved_, sizeof saved);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace krv::tools
