#ifndef KRV_TOOLS_PLATFORM_RENAME_OVER_H_
#define KRV_TOOLS_PLATFORM_RENAME_OVER_H_

namespace krv::tool_platform {

// Renames `from` to `to`, replacing an existing `to` in one step, as rename()
// does on POSIX systems; on Windows, whose rename() refuses an existing
// target, with MoveFileEx and write-through. Returns 0 on success; otherwise
// -1 with errno set (EACCES, ENOENT, EEXIST, ... as rename() sets it), and
// neither file is changed.
int RenameOver(const char* from, const char* to);

}  // namespace krv::tool_platform

#endif  // KRV_TOOLS_PLATFORM_RENAME_OVER_H_
