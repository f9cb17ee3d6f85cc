/*
 * Implements the file-system layer for Windows with the C runtime's descriptor calls and, where
 * those tell too little, Win32 calls on paths and handles. Most failures come back as -1, false,
 * an empty string or nullptr, with errno as the detail where the runtime or ErrnoOf sets it.
 * Operations with no counterpart here either do nothing or fail with an errno such as ENOSYS, so
 * callers can run the same sequence of steps on each system. Apart from the name counter in
 * OpenTemporaryFile and the runtime's own modes, no state is kept between calls.
 */
#include "platform/file_system.h"

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdio.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <random>

namespace krv::platform {

namespace {

// The errno of a failed Windows call, so that callers report it with
// strerror as they do elsewhere.
int ErrnoOf(DWORD error) {
  // Several Windows errors share one errno: a file held open by another process
  // (ERROR_SHARING_VIOLATION) reads as EACCES, just like a refused permission. A code not listed
  // becomes EIO.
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
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return EIO;
  }
}

// Binary mode keeps line feeds and Ctrl-Z bytes as they are, and child processes do not inherit
// the descriptor. The mode matters only together with _O_CREAT.
int Open(const std::string& path, int flags, int mode = 0) {
  return ::_open(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
}

}  // namespace

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

size_t LastSeparator(std::string_view path) { return path.find_last_of("/\\"); }

// Compares spelling only: "C:\Tmp" equals "c:/tmp", but "a/./b" does not equal "a/b". Only ASCII
// letters are folded.
bool SameName(const std::string& a, const std::string& b) {
  const auto folded = [](char c) {
    if (c == '\\') return '/';
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // The sizes must be compared first, because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return folded(x) == folded(y); });
}

int OpenToRead(const std::string& path) {
  const int fd = Open(path, _O_RDONLY);
  // Windows refuses to open a folder as "access denied"; say what it is.
  if (fd < 0 && errno == EACCES) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) errno = EISDIR;
  }
  return fd;
}

// Opening a Windows named pipe does not wait for the other end.
int OpenToReadWithoutWaiting(const std::string& path) { return OpenToRead(path); }

void MakeBlocking(int) {}

int OpenToWriteInPlace(const std::string& path) { return Open(path, _O_WRONLY); }

int ConnectLocalSocket(const std::string&) {
  errno = ENOTSUP;
  return -1;
}

bool NamesStreamOrDevice(const std::string& path) {
  // A name that opens as a character device or a pipe ("NUL", "CON",
  // "\\.\pipe\NAME"); opening it for its attributes only changes nothing.
  HANDLE handle = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const DWORD type = ::GetFileType(handle);
  ::CloseHandle(handle);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

bool IsSocket(const struct stat&) { return false; }

namespace {

bool IdentifyHandle(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information{};
  // Pipes and consoles have no file index, so only disk files get an identity. On false, *identity
  // is left untouched.
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &information)) return false;
  identity->volume = information.dwVolumeSerialNumber;
  // The cast must come before the shift, since a 32-bit value cannot be shifted by 32. High 1 and
  // low 2 give 0x100000002.
  identity->file = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return true;
}

}  // namespace

// The C runtime's stat has no file numbers on Windows (st_ino is 0), so the
// identity comes from the file's handle.
bool IdentifyFile(const std::string& path, FileIdentity* identity) {
  if (path == "-") {
    // "-" stands for standard output. The runtime owns this handle, so it is not closed here.
    const intptr_t handle = ::_get_osfhandle(1);
    return handle != -1 && IdentifyHandle(reinterpret_cast<HANDLE>(handle), identity);
  }
  // Asking for no access and sharing everything lets a file be identified while others use it. The
  // backup flag is what allows a folder to be opened.
  HANDLE handle = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = IdentifyHandle(handle, identity);
  ::CloseHandle(handle);
  return known;
}

int LinkStatus(const std::string& path, struct stat* status) { return ::stat(path.c_str(), status); }

int ReadLink(const std::string&, std::string*) { return 0; }

int CreatePrivateFile(const std::string& path) {
  return Open(path, _O_WRONLY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
}

bool CreatePrivateFolder(const std::string& path, int* fd) {
  *fd = -1;
  // *fd stays -1 even on success, so callers must judge by the returned bool.
  return ::_mkdir(path.c_str()) == 0;
}

// An open file cannot be removed on Windows: the open is the mark.
void MarkInUse(int) {}

namespace {

bool ProcessIsGone(long pid) {
  if (pid <= 0) return false;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // An invalid parameter means no process has this id. Other failures, such as denied access,
  // leave the process counted as alive, so its files are kept.
  if (process == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  DWORD status = 0;
  const bool ended = ::GetExitCodeProcess(process, &status) && status != STILL_ACTIVE;
  ::CloseHandle(process);
  return ended;
}

}  // namespace

void RemoveIfAbandoned(const std::string& path, long pid, std::time_t) {
  if (!ProcessIsGone(pid)) return;
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

long ProcessId() { return static_cast<long>(::_getpid()); }

void TakeOverAttributes(int, const std::string&, mode_t) {}

mode_t NewFileMode() { return 0666; }
mode_t NewFolderMode() { return 0777; }

int SyncFile(int fd) { return ::_commit(fd); }

// No asynchronous write-back of a range: _commit does it all.
void StartWriteBack(int, uint64_t, uint64_t) {}

void SyncFolder(const std::string&) {}

int RenameOver(const std::string& from, const std::string& to) {
  // Without the flag that allows copying, a move to another volume fails and is reported as EXDEV.
  // Write-through waits for the move to reach the disk, which matters because SyncFolder does
  // nothing.
  if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  errno = ErrnoOf(::GetLastError());
  return -1;
}

int ExchangePaths(const std::string&, const std::string&) {
  errno = ENOSYS;
  return -1;
}

int CarryOver(const std::string&, const std::string&) {
  errno = ENOSYS;
  return -1;
}

std::string MakeTemporaryFolder(const std::string& prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::minstd_rand random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = prefix;
    // The -1 leaves out the terminating NUL, so 37 bytes give 36 letters and digits.
    for (int i = 0; i < 6; ++i) path += kLetters[random() % (sizeof kLetters - 1)];
    if (::_mkdir(path.c_str()) == 0) return path;
    // Only a taken name is worth another try; a missing parent, for example, would fail each time.
    if (errno != EEXIST) return "";
  }
  return "";
}

std::FILE* OpenTemporaryFile() {
  char folder[MAX_PATH + 1];
  const DWORD length = ::GetTempPathA(sizeof folder, folder);
  // When the buffer is too small, the call returns the size it needs, which the second test
  // catches.
  if (length == 0 || length > MAX_PATH) {
    errno = ENOENT;
    return nullptr;
  }
  // Shared by all threads, so each attempt in this process gets its own number, as in
  // "krv-4242-0.tmp" and then "krv-4242-1.tmp". A leftover file of the same name gives EEXIST and
  // moves on to the next number.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = std::string(folder) + "krv-" + std::to_string(::_getpid()) + "-" +
                             std::to_string(counter.fetch_add(1)) + ".tmp";
    // Removed by the system when its last descriptor closes.
    const int fd = Open(path, _O_RDWR | _O_CREAT | _O_EXCL | _O_TEMPORARY | _O_SHORT_LIVED, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      std::FILE* file = ::_fdopen(fd, "w+b");
      // A failed _fdopen leaves the descriptor with us; closing it also removes the file. On
      // success, fclose does both.
      if (file == nullptr) ::_close(fd);
      return file;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

bool IsTerminal(int fd) { return ::_isatty(fd) != 0; }

void UseBinaryStandardStreams() {
  // _fmode covers files opened later; the three standard streams are already open and need
  // switching one by one.
  _fmode = _O_BINARY;
  for (int fd = 0; fd <= 2; ++fd) ::_setmode(fd, _O_BINARY);
}

}  // namespace krv::platform
