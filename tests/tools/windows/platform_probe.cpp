// krv-platform-probe.exe: the Windows side of the tools' platform layer,
// checked where it behaves unlike Linux. Built by the cross build only and
// run under wine by platform_probe_test.sh, in an empty working folder.
//
//   krv-platform-probe.exe checks   runs the checks; prints "ok NAME" or
//                                   "FAIL NAME: why" for each, exit 0 if all pass
//   krv-platform-probe.exe hold     tracks a temporary, raises SIGINT inside a
//                                   TerminationHold, prints "held", then ends
//                                   the hold: the handler must remove the
//                                   temporary and end the process (status 3)
//   krv-platform-probe.exe exit     ends at once (a process id that is gone)
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common/temporary_cleanup.h"
#include "platform/file_system.h"
#include "platform/termination_signals.h"

namespace {

namespace platform = krv::platform;

// Counted by Check and read by main for the exit status, so one failed check does not stop the
// later ones.
int failures = 0;

void Check(const char* name, bool passed, const std::string& why = "") {
  if (passed) {
    std::printf("ok %s\n", name);
  } else {
    ++failures;
    std::printf("FAIL %s: %s\n", name, why.c_str());
  }
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before the next step looks at it. An existing file is overwritten.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Binary mode keeps the C runtime from translating line ends, so comparisons see the bytes on
// disk. A file that cannot be opened reads as empty text.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Asks for attributes instead of opening the path, so it answers for folders as well as files.
bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The id of a process of this program that has already ended.
long EndedProcessId(const char* self) {
  // The quotes keep a program path with spaces as one word of the command line.
  std::string command = std::string("\"") + self + "\" exit";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    // No real process id is negative, so the "ended > 0" check in CheckAbandoned reports a failed
    // start.
    return -1;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  const long id = static_cast<long>(process.dwProcessId);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return id;
}

void CheckPaths() {
  // In a\b/c the separators are at 1 and 3, so the answer 3 shows that both kinds are searched for
  // the last one.
  Check("separators", platform::IsSeparator('\\') && platform::IsSeparator('/') &&
                          platform::LastSeparator("a\\b/c") == 3 && platform::LastSeparator("abc") == std::string::npos);
  Check("same name ignores case and separators", platform::SameName("C:\\Data\\Out.jsonl", "c:/data/out.JSONL"));
  // The second pair would pass for equal if only the common prefix were compared.
  Check("other names differ", !platform::SameName("C:\\Data\\out1", "C:\\Data\\out2") &&
                                  !platform::SameName("out", "out.jsonl"));
  Check("NUL is a device", platform::NamesStreamOrDevice("NUL") && platform::NamesStreamOrDevice("nul"));
  WriteText("plain.txt", "x");
  Check("a file is no device", !platform::NamesStreamOrDevice("plain.txt") && !platform::NamesStreamOrDevice("missing"));
}

// Needs a folder without files from an earlier run: private.tmp, binary.tmp and stage must not
// exist yet, and the files made here are left behind.
void CheckFiles() {
  WriteText("old.txt", "old");
  WriteText("new.txt", "new");
  const int renamed = platform::RenameOver("new.txt", "old.txt");
  Check("rename replaces an existing file", renamed == 0 && ReadText("old.txt") == "new" && !Exists("new.txt"),
        renamed == 0 ? "wrong contents" : std::strerror(errno));
  // Cleared so that ENOENT can only come from the call below, not from an earlier failure. The
  // target must also keep its contents when the rename fails.
  errno = 0;
  Check("rename of a missing file fails with ENOENT", platform::RenameOver("gone.txt", "old.txt") == -1 &&
                                                          errno == ENOENT && ReadText("old.txt") == "new");

  platform::FileIdentity first, second, other;
  WriteText("other.txt", "other");
  Check("one file under two spellings is one file",
        platform::IdentifyFile("old.txt", &first) && platform::IdentifyFile(".\\OLD.TXT", &second) && first == second);
  Check("two files are two", platform::IdentifyFile("other.txt", &other) && !(other == first));
  Check("a missing file has no identity", !platform::IdentifyFile("missing.txt", &other));

  const int fd = platform::CreatePrivateFile("private.tmp");
  errno = 0;
  // The first descriptor is still open here; the second attempt must fail with EEXIST and not
  // reopen or truncate the file.
  const int again = platform::CreatePrivateFile("private.tmp");
  Check("a private file is created once", fd >= 0 && again == -1 && errno == EEXIST);
  if (fd >= 0) ::_close(fd);
  // Five bytes that text mode would change: \n would be written as \r\n, and 0x1A can end a read
  // early. The literal is split because c is a hex digit and would otherwise join the \x1a escape.
  // The closing zero is left out by sizeof bytes - 1.
  const char bytes[] = "a\nb\x1a" "c";
  const int binary = platform::CreatePrivateFile("binary.tmp");
  ::_write(binary, bytes, sizeof bytes - 1);
  ::_close(binary);
  Check("files are binary", ReadText("binary.tmp") == std::string(bytes, sizeof bytes - 1),
        "read back " + std::to_string(ReadText("binary.tmp").size()) + " bytes");

  ::CreateDirectoryA("folder", nullptr);
  errno = 0;
  Check("a folder opened to read is EISDIR", platform::OpenToRead("folder") == -1 && errno == EISDIR,
        std::strerror(errno));
  // Starts at 0 so that the -1 expected below must have been stored by the call.
  int folderFd = 0;
  Check("a private folder is made", platform::CreatePrivateFolder("stage", &folderFd) && folderFd == -1 &&
                                        Exists("stage"));
  const std::string made = platform::MakeTemporaryFolder("probe-");
  const std::string second_made = platform::MakeTemporaryFolder("probe-");
  // The length 12 is the six characters of "probe-" plus six that make the name unique.
  Check("temporary folders are new each time", !made.empty() && made != second_made && Exists(made) &&
                                                   Exists(second_made) && made.size() == 12);
  Check("no exchange of folders", platform::ExchangePaths("stage", "folder") == -1 && errno == ENOSYS);
}

// The files of this process that OpenTemporaryFile made in the temporary folder.
int TemporaryFilesOfThisProcess() {
  char folder[MAX_PATH + 1];
  ::GetTempPathA(sizeof folder, folder);
  // The process id in the pattern keeps temporary files of other running processes out of the
  // count.
  const std::string pattern = std::string(folder) + "krv-" + std::to_string(platform::ProcessId()) + "-*";
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  // FindFirstFileA has already delivered one match, so the loop adds only the further ones.
  int count = 1;
  while (::FindNextFileA(search, &found)) ++count;
  ::FindClose(search);
  return count;
}

void CheckTemporaryFile() {
  std::FILE* file = platform::OpenTemporaryFile();
  Check("a temporary file opens", file != nullptr, std::strerror(errno));
  // The failure is already counted, and the steps below need an open stream.
  if (file == nullptr) return;
  const char bytes[] = "a\nb\x1a" "c";
  std::fwrite(bytes, 1, sizeof bytes - 1, file);
  // A stream open for update must be repositioned between writing and reading.
  std::rewind(file);
  // Larger than the five bytes written, so extra bytes from a line end translation would show up
  // in the count.
  char back[16] = {};
  const size_t got = std::fread(back, 1, sizeof back, file);
  Check("a temporary file reads back its bytes", got == sizeof bytes - 1 && std::memcmp(back, bytes, got) == 0);
  Check("a temporary file is in the temporary folder", TemporaryFilesOfThisProcess() == 1);
  std::fclose(file);
  // Closing alone must delete the file; nothing here removes it by name.
  Check("a temporary file is gone once closed", TemporaryFilesOfThisProcess() == 0);
}

// Tries both outcomes of RemoveIfAbandoned: a file is removed when its owner's process id has
// ended, and stays when the owner is this running process.
void CheckAbandoned(const char* self) {
  const long ended = EndedProcessId(self);
  Check("an ended process id", ended > 0);
  WriteText(".out.krv-partial-1", "left");
  platform::RemoveIfAbandoned(".out.krv-partial-1", ended, 60);
  Check("the temporary of an ended run is removed", !Exists(".out.krv-partial-1"));
  WriteText(".out.krv-partial-2", "mine");
  platform::RemoveIfAbandoned(".out.krv-partial-2", platform::ProcessId(), 0);
  Check("the temporary of a live run stays", Exists(".out.krv-partial-2"));
}

// The signal is raised while the hold exists, so "held" appears only if its handling is put off.
// The hold's destructor at the closing brace is where the process should end.
int Hold() {
  static const char kTemporary[] = "held.tmp";
  WriteText(kTemporary, "partial");
  krv::tools::TemporaryCleanup::Track(kTemporary);
  {
    platform::TerminationHold hold;
    ::raise(SIGINT);
    std::printf("held\n");
    // Flushed by hand because the process is expected to end at the closing brace, where buffered
    // output could be lost.
    std::fflush(stdout);
  }
  // Reached only if the process outlives the hold; the status 0 then differs from the expected 3.
  std::printf("not ended by the held signal\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // This is the mode EndedProcessId starts the program in, so it returns before doing any work.
  if (mode == "exit") return 0;
  if (mode == "hold") return Hold();
  if (mode != "checks") {
    std::fprintf(stderr, "usage: krv-platform-probe.exe checks|hold|exit\n");
    return 2;
  }
  CheckPaths();
  CheckFiles();
  CheckTemporaryFile();
  // argv[0] is passed on so that the probe can start itself as the process that ends.
  CheckAbandoned(argv[0]);
  return failures == 0 ? 0 : 1;
}
