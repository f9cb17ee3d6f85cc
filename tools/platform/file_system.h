#ifndef KRV_TOOLS_PLATFORM_FILE_SYSTEM_H_
#define KRV_TOOLS_PLATFORM_FILE_SYSTEM_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

// The tools' file access where Linux and Windows differ; everything above it
// (tools/common and the tools) is the same source on both. One
// implementation is built per target: file_system_posix.cpp or
// file_system_windows.cpp.
//
// Conventions: a function that returns an int descriptor returns -1 on
// failure with errno set (as the C library's calls do, so that callers print
// strerror on both systems); a descriptor is never inherited by child
// processes, and on Windows every file is opened in binary mode, so the bytes
// read and written are the bytes in the file. All functions are safe to call
// from any thread.
namespace krv::platform {

// Path separators: '/' everywhere, and '\' too on Windows.
bool IsSeparator(char c);
// The position of the last separator of `path`, or npos.
size_t LastSeparator(std::string_view path);

// True when the two paths name one place: the same text, or on Windows, whose
// file names ignore case, the same text but for case and separators.
bool SameName(const std::string& a, const std::string& b);

// Descriptors of existing files.
int OpenToRead(const std::string& path);
// For reading a file that may be a FIFO, without waiting in the open for a
// writer; MakeBlocking turns waiting back on for the reads.
int OpenToReadWithoutWaiting(const std::string& path);
void MakeBlocking(int fd);
// A device or FIFO written in place (never a controlling terminal).
int OpenToWriteInPlace(const std::string& path);
// A local socket: a stream, sequenced-packet or datagram one, whichever the
// listener is. Windows has none to offer: fails with ENOTSUP.
int ConnectLocalSocket(const std::string& path);

// True for the names under which a program reaches its own standard streams
// or another device that must be written in place rather than replaced
// ("/dev/stdout", "/dev/fd/N" on Linux; "NUL", "CON" and pipes on Windows).
bool NamesStreamOrDevice(const std::string& path);
bool IsSocket(const struct stat& status);

// What tells one file from another: equal for two names of one file.
struct FileIdentity {
  unsigned long long volume = 0;
  unsigned long long file = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the existing file or folder `path` (links followed), or of
// the regular file that standard output writes to (`path` "-"); false when
// there is none.
bool IdentifyFile(const std::string& path, FileIdentity* identity);

// The status of `path` itself, not of what it links to (Windows has no
// links the tools follow: the same as stat).
int LinkStatus(const std::string& path, struct stat* status);
// 1 with the link's text in *target when `path` is a symbolic link, 0 when
// it is something else or nothing, -1 with errno when the link cannot be
// read. Always 0 on Windows.
int ReadLink(const std::string& path, std::string* target);

// A new, private file (mode 0600 where modes exist) that must not exist yet,
// even as a link, opened for writing.
int CreatePrivateFile(const std::string& path);
// A new, private folder (mode 0700). On success *fd is an open descriptor of
// it on Linux, which marks and holds it (MarkInUse, TakeOverAttributes), and
// -1 on Windows, where folders have no descriptors; returns false with errno
// set on failure, having made nothing.
bool CreatePrivateFolder(const std::string& path, int* fd);
// Marks a temporary that `fd` has just created as in use by this process, so
// that RemoveIfAbandoned of another run leaves it. Does nothing for -1.
void MarkInUse(int fd);
// Removes the temporary `path` (file or folder) when the run that made it,
// process `pid`, has ended without removing it. On Linux a temporary counts
// as abandoned when it is a file or folder of this user that nobody marks
// as in use, and its process is gone or it is older than `window` seconds
// (in case the process id was reused); on Windows, when process `pid` is
// gone (an open file cannot be removed there in any case). Quietly leaves
// what it cannot remove.
void RemoveIfAbandoned(const std::string& path, long pid, std::time_t window);

// This process's id, as it appears in temporaries' names.
long ProcessId();

// Gives `fd` the owner, group and permission bits of the existing file or
// folder `like`, where the process may set them (ownership first: a change
// of owner clears set-id bits); when `like` does not exist, the mode
// `fresh`. Does nothing on Windows, whose new files take their folder's
// access rules, and for -1.
void TakeOverAttributes(int fd, const std::string& like, mode_t fresh);
// The mode bits 0666 (a folder: 0777) less the process's umask. The umask
// is read once, on the first call, which must come before threads start.
mode_t NewFileMode();
mode_t NewFolderMode();

// Flushes the file's bytes to the disk: 0, or -1 with errno.
int SyncFile(int fd);
// Starts writing bytes [offset, offset + length) of the file to the disk
// without waiting for them, so that a later SyncFile has little left to do.
// Only a hint: it fails silently, and does nothing where the system has no
// such call (SyncFile then does all the work).
void StartWriteBack(int fd, uint64_t offset, uint64_t length);
// Makes a rename in `folder` durable where the system allows it; failures
// are ignored (the files' own bytes were synced).
void SyncFolder(const std::string& folder);

// Renames `from` to `to`, replacing an existing file `to` in one step, as
// POSIX rename does (Windows: MoveFileEx, written through). 0, or -1 with
// errno; neither file is changed on failure.
int RenameOver(const std::string& from, const std::string& to);
// Swaps two existing paths in one atomic step: 0, or -1 with errno (ENOSYS
// where the system or file system cannot, always on Windows).
int ExchangePaths(const std::string& a, const std::string& b);
// Makes `to` a second name of the regular file `from` (a hard link), or a
// copy of the symbolic link `from`: 0, or -1 when `from` is anything else
// or the link cannot be made (always on Windows).
int CarryOver(const std::string& from, const std::string& to);

// A new private folder whose name is `prefix` followed by six random
// characters: its path, or "" with errno set.
std::string MakeTemporaryFolder(const std::string& prefix);

// A new temporary file in the system's folder for temporary files, open to
// write and read back in binary, removed when it is closed or the process
// ends; nullptr with errno set. (Windows' own tmpfile makes its files in the
// root of the current drive, where a user may not write.)
std::FILE* OpenTemporaryFile();

// True when `fd` is a terminal (a console on Windows).
bool IsTerminal(int fd);
// Switches the standard streams to binary mode on Windows, where they would
// otherwise write CR LF for each line feed and stop reading at a Ctrl-Z
// byte; nothing elsewhere. Each tool calls it first thing in main.
void UseBinaryStandardStreams();

}  // namespace krv::platform

#endif  // KRV_TOOLS_PLATFORM_FILE_SYSTEM_H_
