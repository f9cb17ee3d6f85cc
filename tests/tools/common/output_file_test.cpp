// The shared output helpers in-process: which spellings name one target,
// what a failed or abandoned output leaves, and how a staged set is
// published beside what else its directory holds.

#include "common/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/staged_directory.h"
#include "common/tool_error.h"
#include "scratch_files.h"

namespace krv::testing {
namespace {

namespace fs = std::filesystem;

class Scratch {
 public:
  // mkdtemp writes the final name over the X's, so it needs a writable buffer; `path_` copies the
  // result before `pattern` goes away.
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "krv-output-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    // Passing an error code keeps a failed removal from throwing a filesystem error out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // Joins the text as given, without normalising it, so that spellings such as `./out` and
  // `sub/../out` reach the code under test unchanged.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(OutputFileTest, SameTargetSeesThroughSpellingsAndLinks) {
  Scratch scratch;
  WriteFileBytes(scratch / "out", "x");
  WriteFileBytes(scratch / "other", "y");
  fs::create_directory(scratch / "sub");
  fs::create_symlink("out", scratch / "link");
  fs::create_symlink("later", scratch / "dangling");
  fs::create_hard_link(scratch / "out", scratch / "hard");
  struct Case {
    std::string a, b;
    bool same;
  };
  // `new` and `later` do not exist, so their rows cannot be settled by comparing files and need
  // the paths resolved: `dangling` points at `later` in the same folder. `hard` is the reverse, a
  // second name for an existing file with no link to follow.
  const Case cases[] = {
      {scratch / "out", scratch / "out", true},
      {scratch / "out", scratch / "./out", true},
      {scratch / "out", scratch / "sub/../out", true},
      {scratch / "out", scratch / "link", true},
      {scratch / "out", scratch / "hard", true},
      {scratch / "out", scratch / "other", false},
      {scratch / "new", scratch / "sub/../new", true},
      {scratch / "later", scratch / "dangling", true},
      {scratch / "new", scratch / "newer", false},
      {scratch / "new", scratch / "out", false},
      {"-", "-", true},
  };
  for (const Case& c : cases) {
    // Asked both ways round, because the answer must not depend on the order of the arguments.
    EXPECT_EQ(tools::OutputFile::SameTarget(c.a, c.b), c.same) << c.a << " and " << c.b;
    EXPECT_EQ(tools::OutputFile::SameTarget(c.b, c.a), c.same) << c.b << " and " << c.a;
  }
}

TEST(OutputFileTest, AnOutputNotCommittedLeavesTheOldFileAndNoTemporary) {
  Scratch scratch;
  WriteFileBytes(scratch / "out", "old\n");
  {
    // Commit is not called, so the destructor at the end of this block has to delete the temporary
    // and leave `out` alone.
    tools::OutputFile output(scratch / "out");
    output.Write(std::string(3 << 20, 'x'));  // more than the buffer: some bytes reached the temporary
    EXPECT_EQ(FolderEntries(scratch.path()).size(), 2u) << "the temporary sits beside the target";
  }
  EXPECT_EQ(ReadFileBytes(scratch / "out"), "old\n");
  EXPECT_EQ(FolderEntries(scratch.path()), std::vector<std::string>{"out"});
}

TEST(OutputFileTest, ANewFileGetsTheUmasksModeAndAReplacedOneKeepsItsOwn) {
  Scratch scratch;
  // The umask belongs to the whole process, so it is put back before the checks, where a failed
  // ASSERT returns early. With 027 a new file gets 0666 & ~027 = 0640. The 0604 of the old file
  // has a read bit for others that this mask would clear, so finding it intact shows that the mask
  // was not applied to it.
  const mode_t mask = ::umask(027);
  tools::OutputFile::WriteWhole(scratch / "new", "a");
  WriteFileBytes(scratch / "kept", "old");
  ::chmod((scratch / "kept").c_str(), 0604);
  tools::OutputFile::WriteWhole(scratch / "kept", "b");
  ::umask(mask);
  struct stat status {};
  ASSERT_EQ(::stat((scratch / "new").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  ASSERT_EQ(::stat((scratch / "kept").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0604u);
  EXPECT_EQ(ReadFileBytes(scratch / "kept"), "b");
}

// Bytes sent to the disk while the output is written (in pieces of a few
// megabytes) change nothing of what lands, nor when: the old file stays
// whole until Commit, and then the new one is there byte for byte. (After
// the umask test: the new-file mode is read once per process.)
TEST(OutputFileTest, ALargeOutputWrittenBackAsItGoesIsWholeOnlyAfterCommit) {
  Scratch scratch;
  WriteFileBytes(scratch / "out", "old\n");
  std::string expected;
  {
    tools::OutputFile output(scratch / "out");
    // Pieces below, at and above the buffer's size, 13 MB in all.
    const size_t sizes[] = {1, 700 << 10, 1 << 20, 3 << 20, 5, (1 << 20) - 1, 2 << 20};
    // The size is tested between rounds only. One round adds 8056837 bytes, so a second is needed
    // to pass 13 << 20 = 13631488, and the file ends at 16113674 bytes.
    for (int round = 0; expected.size() < (13u << 20); ++round) {
      for (size_t size : sizes) {
        // The letter changes with the round and each piece ends in a line feed, which helps a lost
        // or misplaced piece show up in the comparison.
        std::string piece(size, static_cast<char>('a' + round % 26));
        piece.back() = '\n';
        output.Write(piece);
        expected += piece;
      }
    }
    EXPECT_EQ(ReadFileBytes(scratch / "out"), "old\n");
    EXPECT_EQ(FolderEntries(scratch.path()).size(), 2u);
    output.Commit();
  }
  EXPECT_EQ(ReadFileBytes(scratch / "out"), expected);
  EXPECT_EQ(FolderEntries(scratch.path()), std::vector<std::string>{"out"});
}

TEST(StagedDirectoryTest, PublishingReplacesTheSetAndKeepsEverythingElse) {
  struct Case {
    const char* name;
    bool subfolder;  // cannot be carried over by a link: the files are renamed one by one
  };
  for (const Case& c : {Case{"files and a link beside the set", false}, Case{"a folder beside the set", true}}) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    const std::string set = scratch / "set";
    fs::create_directory(set);
    ::chmod(set.c_str(), 0750);
    WriteFileBytes(set + "/A.enc", "old A");
    WriteFileBytes(set + "/B.enc", "old B");
    WriteFileBytes(set + "/notes.txt", "mine");
    // A relative link inside the set must come through as a link, not as a copy of the file it
    // names.
    fs::create_symlink("notes.txt", set + "/notes.link");
    if (c.subfolder) {
      fs::create_directory(set + "/archive");
      WriteFileBytes(set + "/archive/x", "kept");
    }
    {
      // Scoped so that the stage is destroyed before the last check, which expects the set alone
      // in the scratch folder.
      tools::StagedDirectory staged(set);
      staged.Write("A.enc", "new A");
      staged.Write("B.enc", "new B");
      EXPECT_EQ(ReadFileBytes(set + "/A.enc"), "old A") << "nothing is published before Publish";
      staged.Publish();
    }
    EXPECT_EQ(ReadFileBytes(set + "/A.enc"), "new A");
    EXPECT_EQ(ReadFileBytes(set + "/B.enc"), "new B");
    EXPECT_EQ(ReadFileBytes(set + "/notes.txt"), "mine");
    EXPECT_TRUE(fs::is_symlink(set + "/notes.link"));
    if (c.subfolder) {
      EXPECT_EQ(ReadFileBytes(set + "/archive/x"), "kept");
    }
    struct stat status {};
    ASSERT_EQ(::stat(set.c_str(), &status), 0);
    // The mode given to the set's folder before staging has to survive publishing in both cases.
    EXPECT_EQ(status.st_mode & 0777, 0750u);
    EXPECT_EQ(FolderEntries(scratch.path()), std::vector<std::string>{"set"}) << "no staging folder is left";
  }
}

TEST(StagedDirectoryTest, ANewDirectoryAppearsWholeAndAnAbandonedStageLeavesNothing) {
  Scratch scratch;
  {
    // `deep` does not exist yet either, so the missing parent has to be created too.
    tools::StagedDirectory staged(scratch / "deep/set");
    staged.Write("A.enc", "a");
    EXPECT_FALSE(fs::exists(scratch / "deep/set"));
    staged.Publish();
  }
  EXPECT_EQ(ReadFileBytes(scratch / "deep/set/A.enc"), "a");
  {
    // Staged over an existing set and left without Publish: `A.enc` must still read `a`, and
    // `deep` must hold nothing beside `set`.
    tools::StagedDirectory staged(scratch / "deep/set");
    staged.Write("A.enc", "b");
  }
  EXPECT_EQ(ReadFileBytes(scratch / "deep/set/A.enc"), "a");
  EXPECT_EQ(FolderEntries(scratch / "deep"), std::vector<std::string>{"set"});
  WriteFileBytes(scratch / "file", "x");
  // A plain file at the target is refused by the constructor, before anything is staged, and keeps
  // its content.
  EXPECT_THROW(tools::StagedDirectory(scratch / "file"), tools::ToolError);
  EXPECT_EQ(ReadFileBytes(scratch / "file"), "x");
}

}  // namespace
}  // namespace krv::testing
