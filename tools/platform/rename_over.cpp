/*
 * Replaces one file by another through rename() on POSIX systems and MoveFileExA on Windows, where
 * ErrnoOf translates the error so that callers test for -1 and read errno alike on both.
 */
#include "platform/rename_over.h"

#include <cerrno>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace krv::tool_platform {

#if defined(_WIN32)

namespace {

// The errno of a failed MoveFileEx, so that callers report it with strerror
// as they do on other systems.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    // Unlisted codes become EIO, so errno is never set to 0 for a failed move.
    default:
      return EIO;
  }
}

}  // namespace

int RenameOver(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  // GetLastError must be read right after the move, as a later Windows call may overwrite it.
  errno = ErrnoOf(GetLastError());
  return -1;
}

#else

int RenameOver(const char* from, const char* to) { return std::rename(from, to); }

#endif

}  // namespace krv::tool_platform
