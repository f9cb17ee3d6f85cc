#include "platform/termination_signals.h"

#include <signal.h>
#include <stdlib.h>

#include <atomic>

namespace krv::platform {

namespace {

constexpr int kSignals[] = {SIGINT, SIGBREAK, SIGTERM};

std::atomic<TerminationHandler> installed{nullptr};
std::atomic<int> holds{0};
std::atomic<int> pending{0};

// The C runtime resets a signal to its default before calling the handler;
// a signal that comes while held is kept for the end of the hold.
extern "C" void HandleOrKeep(int signal) {
  if (holds.load() > 0) {
    int none = 0;
    pending.compare_exchange_strong(none, signal);
    ::signal(signal, HandleOrKeep);
    return;
  }
  if (TerminationHandler handler = installed.load()) handler(signal);
}

}  // namespace

void InstallTerminationHandler(TerminationHandler handler) {
  installed.store(handler);
  for (int signal : kSignals) {
    const auto previous = ::signal(signal, HandleOrKeep);
    // An ignore inherited from the parent is the user's choice.
    if (previous == SIG_IGN) ::signal(signal, SIG_IGN);
  }
}

void EndBySignal(int signal) {
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  // Ctrl-C's default in a console program ends it with this status.
  ::_exit(3);
}

TerminationHold::TerminationHold() : saved_{} { holds.fetch_add(1); }

TerminationHold::~TerminationHold() {
  if (holds.fetch_sub(1) != 1) return;
  if (const int signal = pending.exchange(0); signal != 0) HandleOrKeep(signal);
}

}  // namespace krv::platform
