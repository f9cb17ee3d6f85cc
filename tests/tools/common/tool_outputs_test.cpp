// The outputs of krv-group, krv-tables and krv-synth, run as processes: what
// each kind of target looks like afterwards, and what signals leave behind.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "support/table_fixture.h"
#include "tables/table_file_writer.h"
#include "tables/table_key.h"
#include "scratch_files.h"

namespace krv::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
// SetIn encrypts the expected sources with this key, so its comparison holds only for tables that
// krv-tables encrypted under the same one.
const std::string kBuildKey(kTableKey, 16);

// The marker may stand anywhere in a name. Besides checking for leftovers, the tests poll this
// through WaitFor to learn that a tool has got as far as creating its output.
bool HasTemporary(const std::string& folder) {
  for (const std::string& name : FolderEntries(folder)) {
    if (name.find(".krv-partial-") != std::string::npos) return true;
  }
  return false;
}

// lstat rather than stat, so a symbolic link is reported as itself and not as what it points to.
// The struct starts zeroed: if the call fails, the type checks that follow fail too instead of
// reading leftover stack bytes.
struct stat StatusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

// Two input lines: one complete request, joined from the first two literals, and one that is not
// JSON. The signal test counts two output lines from it, so a broken line must still get an answer
// of its own.
const char kRequests[] =
    R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[{"Id":"E1","SpellId":"S1","PROCODET":"P","Age":"70",)"
    R"("SEX":"1","CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"300","TRETSPEF":"300","Diagnosis":["D1"]}]}})"
    "\n{broken\n";

// A folder every user may enter and read, as a run as another user needs.
class OpenFolder {
 public:
  OpenFolder() {
    std::string pattern = (fs::temp_directory_path() / "krv-outputs-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, hence the mutable string, and makes the folder
    // with mode 0700. Without the chmod after it, a run as kNobody could not even enter.
    path_ = ::mkdtemp(pattern.data());
    ::chmod(path_.c_str(), 0755);
  }
  // A test may leave a folder without write permission, as the `locked` target does, and then an
  // ordinary user could not delete what is inside. The owner's rights are therefore restored
  // first. Errors go into `ignored` so that the destructor does not throw.
  ~OpenFolder() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    // The iterator enters a folder only when it advances, so the rights added in the loop body are
    // in place before the folder's contents are listed.
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
      if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The inputs of the three tools, readable by every user.
class ToolOutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tables get the same treatment as the inputs: their folder is opened to other users
    // because krv-group also runs as kNobody.
    WriteTables(tables_, StandardTables());
    ::chmod(tables_.path().c_str(), 0755);
    WriteFileBytes(inputs_ / "requests.jsonl", kRequests);
    WriteFileBytes(inputs_ / "source.csv", "SL_A,NP_A\nSL_B,NP_B\n");
  }

  struct Tool {
    std::string name;
    // A function of the target path rather than a fixed argument list, so that one tool can be
    // aimed at each target in turn.
    std::function<std::vector<std::string>(const std::string& target)> command;
  };
  // krv-group must stay first, since other tests take it as Tools()[0]. Two of the commands
  // capture `this`, so the returned list must not outlive the fixture.
  std::vector<Tool> Tools() const {
    return {
        {"krv-group",
         [this](const std::string& target) {
           return std::vector<std::string>{KRV_GROUP_PROGRAM, "-q", "-j", "1", "-t", tables_.path(),
                                           inputs_ / "requests.jsonl", "-o", target};
         }},
        {"krv-tables",
         [this](const std::string& target) {
           return std::vector<std::string>{KRV_TABLES_PROGRAM, "encrypt", inputs_ / "source.csv", target};
         }},
        {"krv-synth",
         [](const std::string& target) {
           return std::vector<std::string>{KRV_SYNTH_PROGRAM, "requests", target,  "--mode", "APC",
                                           "--count",         "3",        "--scale", "0.01"};
         }},
    };
  }

  // What `tool` writes to a plain new file.
  std::string Reference(const Tool& tool) const {
    // The folder goes away on return and only the bytes survive. Comparing them with a later run
    // relies on each tool giving identical output for identical arguments, whatever the target is
    // called.
    OpenFolder folder;
    const ChildProcess::Result run = RunToEnd(tool.command(folder / "reference"));
    EXPECT_TRUE(run.exited && run.status == 0) << tool.name << ": " << run.Describe();
    return ReadFileBytes(folder / "reference");
  }

  TableDirectory tables_;
  OpenFolder inputs_;
};

// Each kind of target, prepared in a fresh folder, and what must hold after
// a run: the node is what it was, the bytes went where they belong.
struct Target {
  const char* name;
  // Targets that set this are skipped unless the test runs with effective user 0.
  bool needsRoot;
  // Makes the target in `folder` and returns the path to give the tool.
  std::function<std::string(const OpenFolder& folder)> make;
  // `reference` is the output the same tool gave to a plain file. `received` is what came through
  // the FIFO, and stays empty for targets that are not one.
  std::function<void(const OpenFolder& folder, const ChildProcess::Result& run, const std::string& reference,
                     const std::string& received)>
      check;
  // Runs the tool as kNobody. Root passes permission checks, so a test of a denied write needs
  // another user.
  bool asNobody = false;
  // Has the test read from the path while the tool runs; opening a FIFO for writing otherwise
  // blocks until a reader appears.
  bool fifo = false;
};

// Builds the list anew at each call. The lambdas hold `root` by value because they run after this
// function has returned. Entries that leave out the last two fields get the defaults, a run as the
// current user and no reader.
std::vector<Target> Targets() {
  const bool root = ::geteuid() == 0;
  return {
      {"regular file of mode 0600 owned by someone else", false,
       [root](const OpenFolder& folder) {
         WriteFileBytes(folder / "out", "old\n");
         ::chmod((folder / "out").c_str(), 0600);
         // Only root may give a file away. Without root the file stays with the current user, and
         // the check leaves out the ownership part as well.
         if (root) {
           EXPECT_EQ(::chown((folder / "out").c_str(), 1234, 5678), 0);
         }
         return folder / "out";
       },
       [root](const OpenFolder& folder, const ChildProcess::Result& run, const std::string& reference,
              const std::string&) {
         EXPECT_TRUE(run.exited && run.status == 0) << run.Describe();
         EXPECT_EQ(ReadFileBytes(folder / "out"), reference);
         const struct stat status = StatusOf(folder / "out");
         EXPECT_TRUE(S_ISREG(status.st_mode));
         // The mask drops the file type and keeps the permission bits with setuid, setgid and
         // sticky. An output put in place with default rights, such as 0644, would fail here.
         EXPECT_EQ(status.st_mode & 07777, 0600u) << "patient data must stay private";
         if (root) {
           EXPECT_EQ(status.st_uid, 1234u);
           EXPECT_EQ(status.st_gid, 5678u);
         }
       }},
      {"symbolic link to a file", false,
       [](const OpenFolder& folder) {
         WriteFileBytes(folder / "real", "old\n");
         ::chmod((folder / "real").c_str(), 0640);
         // The link text is relative, so it resolves against the link's own folder and not the
         // working directory of the tool. A tool that resolves links itself has to do the same to
         // reach `real`.
         fs::create_symlink("real", folder / "link");
         return folder / "link";
       },
       [](const OpenFolder& folder, const ChildProcess::Result& run, const std::string& reference,
          const std::string&) {
         EXPECT_TRUE(run.exited && run.status == 0) << run.Describe();
         EXPECT_TRUE(fs::is_symlink(folder / "link")) << "the link stays a link";
         EXPECT_EQ(fs::read_symlink(folder / "link"), "real");
         EXPECT_EQ(ReadFileBytes(folder / "real"), reference);
         EXPECT_EQ(StatusOf(folder / "real").st_mode & 07777, 0640u);
       }},
      {"symbolic link to nothing yet", false,
       [](const OpenFolder& folder) {
         // The link dangles when the tool starts. The output must be created as `new` in the same
         // folder, with the link left pointing at it.
         fs::create_symlink("new", folder / "link");
         return folder / "link";
       },
       [](const OpenFolder& folder, const ChildProcess::Result& run, const std::string& reference,
          const std::string&) {
         EXPECT_TRUE(run.exited && run.status == 0) << run.Describe();
         EXPECT_TRUE(fs::is_symlink(folder / "link"));
         EXPECT_EQ(ReadFileBytes(folder / "new"), reference);
       }},
      {"character device that takes everything", true,
       [](const OpenFolder& folder) {
         // The node is made in the scratch folder, so a tool that replaced it by a regular file
         // would damage this copy and nothing under /dev.
         EXPECT_EQ(::mknod((folder / "sink").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         return folder / "sink";
       },
       [](const OpenFolder& folder, const ChildProcess::Result& run, const std::string&, const std::string&) {
         EXPECT_TRUE(run.exited && run.status == 0) << run.Describe();
         const struct stat status = StatusOf(folder / "sink");
         EXPECT_TRUE(S_ISCHR(status.st_mode)) << "the device node is never replaced";
         // Checking the device number as well as the type shows that this is the node that was
         // made, not merely some character device.
         EXPECT_EQ(status.st_rdev, makedev(1, 3));
       }},
      {"character device that is always full", true,
       [](const OpenFolder& folder) {
         EXPECT_EQ(::mknod((folder / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
         return folder / "full";
       },
       [](const OpenFolder& folder, const ChildProcess::Result& run, const std::string&, const std::string&) {
         // Both halves matter: the tool must end by itself, not by a signal, and its status must
         // tell the caller that the output is incomplete.
         EXPECT_TRUE(run.exited && run.status != 0) << "a failed write is no success\n" << run.Describe();
         EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
         EXPECT_TRUE(S_ISCHR(StatusOf(folder / "full").st_mode));
       }},
      {"FIFO with a reader", false,
       [](const OpenFolder& folder) {
         EXPECT_EQ(::mkfifo((folder / "fifo").c_str(), 0644), 0);
         return folder / "fifo";
       },
       [](const OpenFolder& folder, const ChildProcess::Result& run, const std::string& reference,
          const std::string& received) {
         EXPECT_TRUE(run.exited && run.status == 0) << run.Describe();
         // The reader collects until the writing end closes, so equality shows that the whole
         // output went through the pipe, with nothing missing or added.
         EXPECT_EQ(received, reference);
         EXPECT_TRUE(S_ISFIFO(StatusOf(folder / "fifo").st_mode));
       },
       false, true},
      {"directory", false,
       [](const OpenFolder& folder) {
         fs::create_directory(folder / "dir");
         return folder / "dir";
       },
       [](const OpenFolder& folder, const ChildProcess::Result& run, const std::string&, const std::string&) {
         EXPECT_TRUE(run.exited && run.status != 0) << run.Describe();
         EXPECT_NE(run.err.find("Is a directory"), std::string::npos) << run.err;
         EXPECT_TRUE(fs::is_directory(folder / "dir"));
         // Nothing may be created inside the folder either, neither the output under another name
         // nor a temporary.
         EXPECT_TRUE(FolderEntries(folder / "dir").empty());
       }},
      {"file in a folder the user may not write", false,
       [](const OpenFolder& folder) {
         fs::create_directory(folder / "locked");
         // The file has to be written before its folder is locked. It is writable by everyone
         // itself, so only the folder's mode 0555 stands in the way, and that stops a temporary
         // from being created beside it.
         WriteFileBytes(folder / "locked/out", "old\n");
         ::chmod((folder / "locked/out").c_str(), 0666);
         ::chmod((folder / "locked").c_str(), 0555);
         return folder / "locked/out";
       },
       [](const OpenFolder& folder, const ChildProcess::Result& run, const std::string&, const std::string&) {
         EXPECT_TRUE(run.exited && run.status != 0) << run.Describe();
         EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
         EXPECT_EQ(ReadFileBytes(folder / "locked/out"), "old\n");
         // The general check for temporaries looks at the outer folder, so the locked one is
         // listed here.
         EXPECT_EQ(FolderEntries(folder / "locked"), std::vector<std::string>{"out"});
       },
       /*asNobody=*/root},
  };
}

TEST_F(ToolOutputsTest, EveryKindOfTargetKeepsWhatItIs) {
  const bool root = ::geteuid() == 0;
  for (const Tool& tool : Tools()) {
    // Made once per tool and compared with the output at several targets.
    const std::string reference = Reference(tool);
    // ReadFileBytes gives an empty string for a file it cannot read, so an empty reference could
    // match an output that was never written.
    ASSERT_FALSE(reference.empty()) << tool.name;
    for (const Target& target : Targets()) {
      SCOPED_TRACE(tool.name + " -o " + target.name);
      if (target.needsRoot && !root) continue;  // mknod needs CAP_MKNOD
      OpenFolder folder;
      const std::string path = target.make(folder);
      std::string received;
      std::thread reader;
      // The reader has to be started before the tool, because RunToEnd returns only when the tool
      // has ended and the tool cannot open the FIFO for writing alone.
      if (target.fifo) reader = std::thread([&] { received = ReadFileBytes(path); });
      ChildProcess::Options options;
      if (target.asNobody) options.user = kNobody;
      const ChildProcess::Result run = RunToEnd(tool.command(path), options);
      // `received` belongs to the reader thread until this join; the check may read it only
      // afterwards.
      if (reader.joinable()) reader.join();
      target.check(folder, run, reference, received);
      // Holds for the failing targets as much as for the successful ones: a refused output must
      // not leave its stage behind.
      EXPECT_FALSE(HasTemporary(folder.path())) << "a temporary was left behind";
    }
  }
}

// A run into the same folder as another tool's output must not take the
// other's temporary for a stale one.
TEST_F(ToolOutputsTest, TheTemporaryOfARunningToolIsLeftAlone) {
  OpenFolder folder;
  const std::string fifo = folder / "in";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening for both directions does not wait for a peer on Linux, and the write end kept here
  // makes the tool's reads block instead of meeting the end of input. O_CLOEXEC keeps the
  // descriptor out of the child; a copy there would hold the FIFO open after the close below.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ChildProcess running({KRV_GROUP_PROGRAM, "-q", "-t", tables_.path(), fifo, "-o", folder / "out"}, {});
  // The second run must start while the first one's temporary exists, or there would be nothing
  // for it to remove by mistake.
  ASSERT_TRUE(WaitFor([&] { return HasTemporary(folder.path()); }));
  const ChildProcess::Result second = RunToEnd(Tools()[0].command(folder / "out"));
  EXPECT_TRUE(second.exited && second.status == 0) << second.Describe();
  EXPECT_TRUE(HasTemporary(folder.path())) << "the running tool's temporary was removed";
  // Its input may only end once it reads it, or the FIFO drops the end.
  ASSERT_TRUE(WaitFor([&] { return running.HoldsOpen(fifo); }));
  ::close(writer);
  // Nothing was ever written to the FIFO, so the first run ends on an empty input. It must still
  // succeed although another run has replaced the same output meanwhile.
  const ChildProcess::Result first = running.Wait();
  EXPECT_TRUE(first.exited && first.status == 0) << first.Describe();
  EXPECT_FALSE(HasTemporary(folder.path()));
}

// krv-group blocked on an input FIFO, with its output's temporary in place.
class InterruptedGroupTest : public ToolOutputsTest {
 protected:
  void SetUp() override {
    // Overriding SetUp hides the base version, so the tables and inputs exist only because it is
    // called here.
    ToolOutputsTest::SetUp();
    ASSERT_EQ(::mkfifo((folder_ / "in").c_str(), 0600), 0);
    // Read and write, so that neither side's open waits for the other.
    writer_ = ::open((folder_ / "in").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer_, 0);
    // Known old contents let the tests tell an untouched output from a replaced one.
    WriteFileBytes(folder_ / "out", "old\n");
  }
  void TearDown() override {
    // Also called by the signal test between rounds. The guard covers a write end that EndInput
    // has already closed.
    if (writer_ >= 0) ::close(writer_);
  }
  std::vector<std::string> Command() const {
    return {KRV_GROUP_PROGRAM, "-q", "-t", tables_.path(), folder_ / "in", "-o", folder_ / "out"};
  }
  void EndInput(const std::string& text) {
    ASSERT_EQ(::write(writer_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(writer_);
    // Without this, TearDown would close the same number again, which may by then belong to
    // another descriptor.
    writer_ = -1;
  }

  OpenFolder folder_;
  int writer_ = -1;
};

TEST_F(InterruptedGroupTest, ASignalRemovesTheTemporaryAndEndsTheRunUnlessTheParentIgnoredIt) {
  struct Case {
    int signal;
    const char* name;
  };
  const Case cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGPIPE, "SIGPIPE"},
                        {SIGQUIT, "SIGQUIT"}};
  for (const Case& c : cases) {
    // Each signal is sent twice over: to a child with the default disposition and to one started
    // with the signal ignored. An ignored disposition survives exec, which is how nohup works, and
    // the tool must respect it rather than install its handler.
    for (const bool ignored : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (ignored ? ", ignored by the parent" : ""));
      // Drops the write end from SetUp or from the previous round, so that each round opens its
      // own.
      TearDown();
      writer_ = ::open((folder_ / "in").c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(writer_, 0);
      // An ignored round replaces the output with real answers, so the old contents are put back
      // each time.
      WriteFileBytes(folder_ / "out", "old\n");
      ChildProcess::Options options;
      if (ignored) options.ignoredSignal = c.signal;
      ChildProcess child(Command(), options);
      // Sent any earlier, the signal could arrive before there is a temporary to clean up, and the
      // round would show nothing.
      ASSERT_TRUE(WaitFor([&] { return HasTemporary(folder_.path()); }));
      child.Signal(c.signal);
      if (ignored) {
        // Still running: it finishes the input it is given. The input may
        // only end once the child reads it (after its output is open), or
        // the FIFO would drop what was written.
        ASSERT_TRUE(WaitFor([&] { return child.HoldsOpen(folder_ / "in"); }));
        EndInput(kRequests);
        const ChildProcess::Result run = child.Wait();
        EXPECT_TRUE(run.exited && run.status == 0) << run.Describe();
        const std::string out = ReadFileBytes(folder_ / "out");
        // One line for the request and one for the broken line: the whole input was processed
        // after the signal arrived.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
      } else {
        const ChildProcess::Result run = child.Wait();
        // Cleaning up and then calling exit, even with a status such as 130, would not pass: the
        // process has to die of the signal itself.
        EXPECT_FALSE(run.exited) << run.Describe();
        EXPECT_EQ(run.signal, c.signal) << "the signal still ends the process, as the parent sees";
        EXPECT_EQ(ReadFileBytes(folder_ / "out"), "old\n");
      }
      EXPECT_FALSE(HasTemporary(folder_.path()));
    }
  }
}

TEST_F(InterruptedGroupTest, TheNextRunRemovesWhatSigkillLeft) {
  {
    ChildProcess child(Command(), {});
    ASSERT_TRUE(WaitFor([&] { return HasTemporary(folder_.path()); }));
    child.Signal(SIGKILL);
    const ChildProcess::Result run = child.Wait();
    EXPECT_EQ(run.signal, SIGKILL);
  }
  // Asserted so that the later check cannot pass merely because there was nothing to remove.
  ASSERT_TRUE(HasTemporary(folder_.path())) << "SIGKILL cannot be caught";
  EXPECT_EQ(ReadFileBytes(folder_ / "out"), "old\n");
  // The same target, by another spelling.
  const ChildProcess::Result next = RunToEnd(Tools()[0].command(folder_.path() + "/./out"));
  // The leftover has to be recognised although the path now reads `/./out`, so comparing the
  // target's text alone would not be enough.
  EXPECT_TRUE(next.exited && next.status == 0) << next.Describe();
  EXPECT_FALSE(HasTemporary(folder_.path()));
  EXPECT_EQ(FolderEntries(folder_.path()), (std::vector<std::string>{"in", "out"}));
}

// Six sources large enough that a build takes a while to write.
std::map<std::string, std::string> LargeSources(char tag) {
  std::map<std::string, std::string> sources;
  for (const char* name : {"ValidationLists", "Lists", "RuleDefs", "TriggerAndRulesToHrg", "ServiceLineToNPoC",
                           "ServiceLineToOutputCode"}) {
    std::string text;
    // The row for tag 'a', name `Lists` and row 7 is "aLists,7,1". The two sets differ only in the
    // first letter of each row, so their files have equal sizes and only the bytes tell them
    // apart. The tag is made a string first because a char plus a pointer would be pointer
    // arithmetic.
    for (int row = 0; row < 40000; ++row) text += std::string(1, tag) + name + "," + std::to_string(row) + ",1\n";
    sources[name] = text;
  }
  return sources;
}

// Which of the two sets the folder holds: 'A', 'B', or '?' for a mix.
char SetIn(const std::string& folder, const std::map<std::string, std::string>& a,
           const std::map<std::string, std::string>& b) {
  // Both stay true until a file disagrees. With five files from `a` and one from `b`, both end
  // false and the answer is '?'. A missing file reads as empty, matches neither set and gives '?'
  // too. Both maps must hold the same names, or `at` throws.
  bool allA = true, allB = true;
  for (const auto& [name, text] : a) {
    const std::string bytes = ReadFileBytes(folder + "/" + name + ".csv.enc");
    allA = allA && bytes == EncryptTableText(text, kBuildKey);
    allB = allB && bytes == EncryptTableText(b.at(name), kBuildKey);
  }
  return allA ? 'A' : allB ? 'B' : '?';
}

TEST(InterruptedBuildTest, AnInterruptedBuildLeavesTheOldSetWhole) {
  OpenFolder folder;
  const auto a = LargeSources('a');
  const auto b = LargeSources('b');
  for (const auto& [which, sources] : {std::pair{"a", &a}, std::pair{"b", &b}}) {
    fs::create_directory(folder / which);
    for (const auto& [name, text] : *sources) WriteFileBytes(folder / which + "/" + name + ".csv", text);
  }
  const std::string set = folder / "set";
  // The sources are rows of nothing the plug-in would load: --force builds them.
  ChildProcess::Result first = RunToEnd({KRV_TABLES_PROGRAM, "build", "--force", folder / "a", set});
  ASSERT_TRUE(first.exited && first.status == 0) << first.Describe();
  // The sweep compares against this starting point, so the test stops here if the set is not whole
  // to begin with.
  ASSERT_EQ(SetIn(set, a, b), 'A');

  // Kills at a sweep of moments across the build; whenever it dies, the set
  // is one of the two, never a mix.
  int interrupted = 0;
  // Thirty delays from 0 to 58 ms with two signals each make sixty builds.
  for (int delay = 0; delay < 60; delay += 2) {
    for (const int signal : {SIGKILL, SIGTERM}) {
      SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(delay) + " ms");
      ChildProcess build({KRV_TABLES_PROGRAM, "build", "--force", folder / "b", set}, {});
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      build.Signal(signal);
      const ChildProcess::Result run = build.Wait();
      // A build that finished before the signal reached it counts as exited, not as interrupted.
      if (!run.exited) ++interrupted;
      // Either set is acceptable: 'A' if the build died before its files took over, 'B' if after.
      const char found = SetIn(set, a, b);
      ASSERT_NE(found, '?') << "a mixed set";
      // SIGTERM can be caught, so the build must clean up after itself. SIGKILL cannot, and its
      // leftovers are tolerated until the next build.
      if (signal == SIGTERM) {
        EXPECT_FALSE(HasTemporary(folder.path()));
      }
      // Back to the old set, and no stale stage, for the next round.
      if (found == 'B' || HasTemporary(folder.path())) {
        // This rebuild does two jobs: it restores 'A' as the starting point and shows that a build
        // clears the stage a killed one left.
        ASSERT_EQ(RunToEnd({KRV_TABLES_PROGRAM, "build", "--force", folder / "a", set}).status, 0);
        ASSERT_FALSE(HasTemporary(folder.path()));
      }
    }
  }
  // On a machine where each build ends before its signal, the loop above would pass without
  // testing an interruption.
  EXPECT_GT(interrupted, 0) << "no build was interrupted: the sweep tested nothing";
  const ChildProcess::Result last = RunToEnd({KRV_TABLES_PROGRAM, "build", "--force", folder / "b", set});
  EXPECT_TRUE(last.exited && last.status == 0) << last.Describe();
  EXPECT_EQ(SetIn(set, a, b), 'B');
  EXPECT_FALSE(HasTemporary(folder.path())) << "the next build removes what SIGKILL left";
}

}  // namespace
}  // namespace krv::testing
