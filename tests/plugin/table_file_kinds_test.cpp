// A table file that is not a regular readable file: CS_Prepare returns false
// at once (a FIFO must never make it wait for a writer) with a message that
// gives the system's reason, the plug-in is unprepared, and the next good
// CS_Prepare mends everything. The FIFOs, links, sockets and device nodes
// are made in a throw-away directory.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "plugin_client.h"
#include "processor_krv.h"
#include "support/table_fixture.h"

namespace {

using krv::testing::TableDirectory;

// The one table file that each case of the first test replaces; the other files of the set stay
// good.
const char kFile[] = "ValidationLists.csv.enc";
// A probe for the state of the plug-in: prepared, it gets a real answer; unprepared, it gets
// `kUnknown`, although NAC is a method the message itself recommends.
const char kNac[] =
    R"({"Group":"NAC","Spell":{"Episodes":[{"Id":"E1","PROCODET":"X","Age":"40","SEX":"1","ATTENDED":"5",)"
    R"("REFSOURC":"05","MAINSPEF":"300","TRETSPEF":"300","Diagnosis":["D1"]}]}})";
// Fits requests with the single episode "E1", since the answer lists the episode Ids of the
// request.
const char kUnknown[] =
    R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Unknown grouping method, please use APC/NAC",)"
    R"("Value":"","Index":"","Section":"episode"}],"Episodes":[{"Id":"E1","Success":false}]})";

// Leaves a socket file at `path`. It is bind that creates the directory entry, and closing the
// descriptor does not remove it, so no listener is needed.
bool MakeSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // `sun_path` is a fixed array, and the path must fit with its terminator. With 108 bytes, as on
  // Linux, 107 characters are the longest that pass; the test directory's own path counts towards
  // that.
  if (path.size() >= sizeof address.sun_path) {
    close(fd);
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);  // the socket file stays
  return ok;
}

// Each round starts prepared with the good set, tries a set with one bad file, and then prepares
// the good set again. This shows both that a failure takes effect and that it can be undone.
TEST(TableFileKindsTest, EachKindIsRefusedWithItsReason) {
  TableDirectory good;
  krv::testing::WriteTables(good, krv::testing::StandardTables());
  ASSERT_TRUE(CS_Prepare(good.path().c_str()));
  const std::string baseline = krv::testing::Process(kNac);
  // Without this difference the later comparisons could not tell a prepared plug-in from an
  // unprepared one.
  ASSERT_NE(baseline, kUnknown);

  struct Case {
    std::string name;
    // Puts the thing in place of the file at `path`; false when this machine
    // does not allow it (the case is then skipped).
    std::function<bool(const std::string& path, const TableDirectory& dir)> make;
    // The end of the expected message: the system's error text when the path cannot be opened, or
    // the kind of file when it is something other than a regular file.
    std::string reason;
    bool skipAsRoot = false;
  };
  // The bare file name, which the message gives twice: after "error: " and again in quotes before
  // the full path.
  const std::string dirText = std::string(kFile);
  // Links are followed, so a link to a FIFO is reported as a FIFO and a dangling link as a missing
  // file. Creating a device node usually needs privileges, so that case is skipped for ordinary
  // users.
  const Case cases[] = {
      {"missing", [](const std::string&, const TableDirectory&) { return true; }, "No such file or directory"},
      {"a directory", [](const std::string& p, const TableDirectory&) { return mkdir(p.c_str(), 0700) == 0; },
       "not a regular file (a directory)"},
      {"a FIFO", [](const std::string& p, const TableDirectory&) { return mkfifo(p.c_str(), 0600) == 0; },
       "not a regular file (a FIFO)"},
      {"a link to a FIFO",
       [](const std::string& p, const TableDirectory& d) {
         return mkfifo((d.path() + "fifo").c_str(), 0600) == 0 && symlink((d.path() + "fifo").c_str(), p.c_str()) == 0;
       },
       "not a regular file (a FIFO)"},
      {"a socket", [](const std::string& p, const TableDirectory&) { return MakeSocket(p); },
       "not a regular file (a socket)"},
      {"a character device",
       [](const std::string& p, const TableDirectory&) { return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       "not a regular file (a character device)"},
      {"a link to itself", [](const std::string& p, const TableDirectory&) { return symlink(p.c_str(), p.c_str()) == 0; },
       "Too many levels of symbolic links"},
      {"a dangling link",
       [](const std::string& p, const TableDirectory& d) { return symlink((d.path() + "nowhere").c_str(), p.c_str()) == 0; },
       "No such file or directory"},
      {"unreadable",
       [](const std::string& p, const TableDirectory& d) {
         // The text does not matter, because opening the file already fails once its mode is 0.
         d.Write(kFile, "ICD,D1\n");
         return chmod(p.c_str(), 0) == 0;
       },
       "Permission denied", true},
  };
  for (const Case& c : cases) {
    if (c.skipAsRoot && geteuid() == 0) continue;  // root reads it anyway
    TableDirectory dir;
    krv::testing::WriteTables(dir, krv::testing::StandardTables());
    const std::string path = dir.path() + kFile;
    // The name must be free first: mkdir, mkfifo, symlink, mknod and bind all fail on an existing
    // entry. For "missing", this removal is the whole setup.
    dir.Remove(kFile);
    if (!c.make(path, dir)) {
      std::printf("skipped \"%s\": cannot be made here (%s)\n", c.name.c_str(), std::strerror(errno));
      continue;
    }
    EXPECT_FALSE(CS_Prepare(dir.path().c_str())) << c.name;
    // The whole message is compared, so one bad file must give exactly this one line and no
    // follow-on errors.
    EXPECT_EQ(std::string(CS_LastPrepareMessage()),
              "error: " + dirText + ": cannot open table file \"" + kFile + "\" at \"" + path + "\": " + c.reason + "\n")
        << c.name;
    // The good tables were loaded just before, so this answer shows that a failed preparation
    // drops them instead of keeping them in use.
    EXPECT_EQ(krv::testing::Process(kNac), kUnknown) << c.name;
    // Stops the test on failure, since the next round needs a prepared plug-in to start from.
    ASSERT_TRUE(CS_Prepare(good.path().c_str())) << c.name;
    EXPECT_EQ(krv::testing::Process(kNac), baseline) << c.name;
  }
}

// Paths that cannot name a file at all: every file fails the same way.
TEST(TableFileKindsTest, DirectoryTextsThatCannotBeOpened) {
  TableDirectory dir;
  // A regular file, used below as if it were a directory.
  dir.Write("plain", "x\n");
  struct Case {
    std::string directory;
    std::string reason;
  };
  // A component of 300 characters exceeds the usual limit of 255 for one name. Both texts end in
  // "/" because the file name is appended to them directly.
  const Case cases[] = {
      {dir.path() + std::string(300, 'x') + "/", "File name too long"},
      {dir.path() + "plain/", "Not a directory"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(CS_Prepare(c.directory.c_str())) << c.reason;
    const std::string message = CS_LastPrepareMessage();
    // One failure does not end the reading: each of the six files must have its own line. They are
    // searched for one by one, so their order is left open.
    for (const char* file : {"ValidationLists.csv.enc", "Lists.csv.enc", "RuleDefs.csv.enc",
                             "TriggerAndRulesToHrg.csv.enc", "ServiceLineToNPoC.csv.enc",
                             "ServiceLineToOutputCode.csv.enc"}) {
      const std::string line = std::string("error: ") + file + ": cannot open table file \"" + file + "\" at \"" +
                               c.directory + file + "\": " + c.reason + "\n";
      EXPECT_NE(message.find(line), std::string::npos) << "no " << line << "in\n" << message;
    }
  }
}

}  // namespace
