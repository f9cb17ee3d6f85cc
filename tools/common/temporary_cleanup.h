#ifndef KRV_TOOLS_COMMON_TEMPORARY_CLEANUP_H_
#define KRV_TOOLS_COMMON_TEMPORARY_CLEANUP_H_

#include "platform/termination_signals.h"

namespace krv::tools {

// Removes the temporary files and folders of unfinished outputs when the
// process is ended by a signal from outside (SIGINT, SIGTERM, SIGHUP, SIGPIPE
// or SIGQUIT; on Windows Ctrl-C and Ctrl-Break), then lets the signal end the
// process as it would have (same status, so a shell or a parent sees "killed
// by SIGINT"). A signal that the process inherited as ignored (nohup, a
// shell's background job) stays ignored. SIGKILL cannot be caught, and on
// Windows a file that is still open cannot be removed: the next run removes
// what they left (see OutputFile).
//
// The handlers are installed by the first Track. Track and Untrack may be
// called from any thread; `path` must stay unchanged and alive until it is
// untracked. At most kSlots paths are tracked at once; beyond that, Track
// returns false and the path is simply not removed on a signal.
class TemporaryCleanup {
 public:
  static constexpr int kSlots = 32;

  // A file to unlink, or (with `directory`) an empty folder to remove after
  // the files: the files of a staged folder are tracked one by one.
  static bool Track(const char* path, bool directory = false);
  static void Untrack(const char* path);

  // Holds back the signals above for its lifetime, so that a short sequence
  // of renames is not cut in the middle; a signal that arrives meanwhile is
  // delivered when the blocker is destroyed (see platform::TerminationHold).
  using Blocker = platform::TerminationHold;
};

}  // namespace krv::tools

#endif  // KRV_TOOLS_COMMON_TEMPORARY_CLEANUP_H_
