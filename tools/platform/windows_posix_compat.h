// Windows only, included before every source of the tools by the build: the
// few POSIX names that the tools' file code uses and the Windows C runtime
// does not provide, each mapped to what it means there.
#ifndef KRV_TOOLS_PLATFORM_WINDOWS_POSIX_COMPAT_H_
#define KRV_TOOLS_PLATFORM_WINDOWS_POSIX_COMPAT_H_

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <stdlib.h>

// A descriptor that child processes do not inherit.
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif

// Windows has no hang-up signal; closing the console ends the process with
// the termination signal, for which the tools install the same handler.
#ifndef SIGHUP
#define SIGHUP SIGTERM
#endif

// Flushes the file's data to the disk.
static inline int fsync(int fd) { return _commit(fd); }

// Windows files have no POSIX permission bits to set on a descriptor: a new
// file gets the folder's access rules.
static inline int fchmod(int, int) { return 0; }

// Creates a new folder from a pattern ending in XXXXXX; nullptr with errno
// set when no name was free or the folder could not be made.
static inline char* mkdtemp(char* pattern) {
  if (_mktemp(pattern) == nullptr) return nullptr;
  return _mkdir(pattern) == 0 ? pattern : nullptr;
}
#endif

#endif  // KRV_TOOLS_PLATFORM_WINDOWS_POSIX_COMPAT_H_
