#ifndef KRV_TOOLS_PLATFORM_TERMINATION_SIGNALS_H_
#define KRV_TOOLS_PLATFORM_TERMINATION_SIGNALS_H_

// The signals that end a tool from outside, where Linux and Windows differ:
// SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGQUIT on Linux; SIGINT (Ctrl-C),
// SIGBREAK (Ctrl-Break) and SIGTERM on Windows, whose C runtime calls the
// handler on a thread of its own. One implementation is built per target.
namespace krv::platform {

using TerminationHandler = void (*)(int signal);

// Installs `handler` for each of those signals, except one the process
// inherited as ignored (nohup, a shell's background job), which stays
// ignored. The handler runs once: it must do only what is safe in a signal
// handler and end with EndBySignal. Call once, from any thread.
void InstallTerminationHandler(TerminationHandler handler);

// Ends the process as `signal` would have without the handler (the same
// status, so that a shell or a parent sees what ended it).
[[noreturn]] void EndBySignal(int signal);

// Holds those signals back for its lifetime on the calling thread, so that a
// short sequence of renames is not cut in the middle; a signal that arrives
// meanwhile is handled when the hold ends. Holds nest. Meant for
// single-threaded programs: on Linux another thread could still take the
// signal; on Windows the hold is process-wide.
class TerminationHold {
 public:
  TerminationHold();
  ~TerminationHold();
  TerminationHold(const TerminationHold&) = delete;
  TerminationHold& operator=(const TerminationHold&) = delete;

 private:
  unsigned long long saved_[16];  // Linux: the thread's signal mask before the hold
};

}  // namespace krv::platform

#endif  // KRV_TOOLS_PLATFORM_TERMINATION_SIGNALS_H_
