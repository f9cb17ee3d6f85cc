// krv-tables encrypt and decrypt of a whole set (a directory as the first
// operand), run as a process.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tables/reference_data.h"
#include "tables/table_file_writer.h"
#include "tables/table_key.h"
#include "support/table_fixture.h"
#include "tool_run.h"

namespace krv::testing {
namespace {

namespace fs = std::filesystem;

// The expected ciphertexts below are computed with this key, so they match the program's output
// only while it encrypts with the same key.
const std::string kBuildKey(kTableKey, 16);

// Turns a table file name into the name of its plain source by dropping the last four characters,
// whatever they are: "Lists.csv.enc" becomes "Lists.csv".
std::string Source(std::string_view tableFile) { return std::string(tableFile.substr(0, tableFile.size() - 4)); }

// Lists the names directly inside the directory, subdirectories included, so that a stray or
// leftover entry shows up in a comparison. They are sorted because directory_iterator gives no
// fixed order; expected lists must be sorted too.
std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(KrvTablesSetFiles, WholeSetDecryptOfTheDemoSetGivesBackItsSources) {
  TableDirectory dir;
  // Neither "nested" nor "back" exists yet, so decrypt has to create the parent directory as well.
  const std::string set = dir.path() + "set", back = dir.path() + "nested/back";
  ToolRun build = RunTool({"build", KRV_DEMO_TABLES, set});
  ASSERT_EQ(build.status, 0) << build.Transcript();
  ToolRun decrypt = RunTool({"decrypt", set, back});
  ASSERT_EQ(decrypt.status, 0) << decrypt.Transcript();
  // Success is silent: with an output directory, the decrypted text must not also go to standard
  // output.
  EXPECT_EQ(decrypt.out, "");
  EXPECT_EQ(decrypt.err, "");
  std::vector<std::string> expected;
  for (std::string_view file : ReferenceData::kTableFiles) {
    const std::string name = Source(file);
    expected.push_back(name);
    const std::string original = ReadFile(std::string(KRV_DEMO_TABLES) + "/" + name);
    // ReadFile returns an empty string for a file it cannot read, so without this check two
    // unreadable files would compare equal below.
    ASSERT_FALSE(original.empty()) << name;
    EXPECT_EQ(ReadFile(back + "/" + name), original) << name;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(back), expected) << "the six sources, nothing left behind";
}

TEST(KrvTablesSetFiles, WholeSetEncryptWritesEachSourceAsEncryptDoes) {
  TableDirectory dir;
  // StandardTables is keyed by the encrypted file names but holds plain text, so each text is
  // stored under its source name, which is what encrypt reads.
  for (const auto& [name, plain] : StandardTables()) dir.WriteRaw(Source(name), plain);
  const std::string out = dir.path() + "out";
  ToolRun encrypt = RunTool({"encrypt", dir.path(), out});
  ASSERT_EQ(encrypt.status, 0) << encrypt.Transcript();
  std::vector<std::string> expected;
  for (const auto& [name, plain] : StandardTables()) {
    expected.push_back(name);
    // Comparing whole ciphertexts works because encrypting the same text with the same key gives
    // the same bytes; a random part in the format would break this check.
    EXPECT_EQ(ReadFile(out + "/" + name), EncryptTableText(plain, kBuildKey)) << name;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(out), expected);
  // Unchecked, unlike build: a set that would not load is encrypted as given.
  TableDirectory broken;
  for (const auto& [name, plain] : StandardTables()) broken.WriteRaw(Source(name), plain);
  // Overwrites the valid rules just written with a single rule whose list is "Nope".
  broken.WriteRaw("RuleDefs.csv", "Name,Type,Item,First,Last,Threshold,List\nX,DataItemInList,Diagnosis,1,1,,Nope\n");
  ToolRun unchecked = RunTool({"encrypt", broken.path(), broken.path() + "out"});
  EXPECT_EQ(unchecked.status, 0) << unchecked.Transcript();
  EXPECT_EQ(unchecked.err, "");
}

TEST(KrvTablesSetFiles, AnIncompleteSetNamesEveryMissingFileAndWritesNothing) {
  TableDirectory dir;
  for (const auto& [name, plain] : StandardTables()) {
    // Two files are left out, not one, so that a program that stops at the first missing file
    // fails this test.
    if (name != "Lists.csv.enc" && name != "RuleDefs.csv.enc") dir.Write(name, plain);
  }
  // The output sits one level below a directory that does not exist, so the checks on "outer" also
  // catch a run that creates the parent before it finds the set incomplete.
  const std::string out = dir.path() + "outer/out";
  ToolRun run = RunTool({"decrypt", dir.path(), out});
  EXPECT_EQ(run.status, 2) << run.Transcript();
  // The leading slash and closing quote tie the match to a complete file name at the end of a
  // quoted path.
  EXPECT_NE(run.err.find("/Lists.csv.enc\""), std::string::npos) << run.Transcript();
  EXPECT_NE(run.err.find("/RuleDefs.csv.enc\""), std::string::npos) << run.Transcript();
  EXPECT_NE(run.err.find("krv-tables: decrypt: nothing written, the table set in \"" + dir.path() +
                         "\" is incomplete\n"),
            std::string::npos)
      << run.Transcript();
  EXPECT_FALSE(fs::exists(dir.path() + "outer"));

  // The directory holds files under the encrypted names only, so for encrypt the sources are
  // missing and the same refusal is expected in the other direction.
  ToolRun encrypt = RunTool({"encrypt", dir.path(), out});
  EXPECT_EQ(encrypt.status, 2) << encrypt.Transcript();
  EXPECT_NE(encrypt.err.find("krv-tables: encrypt: nothing written, the table set in \""), std::string::npos)
      << encrypt.Transcript();
  EXPECT_FALSE(fs::exists(dir.path() + "outer"));
}

TEST(KrvTablesSetFiles, APlainSetIsRefusedUnlessForced) {
  TableDirectory dir;
  // Plain sources under the table file names: plainly no encrypted set.
  for (const auto& [name, plain] : StandardTables()) dir.WriteRaw(name, plain);
  const std::string out = dir.path() + "out";
  ToolRun refused = RunTool({"decrypt", dir.path(), out});
  EXPECT_EQ(refused.status, 2) << refused.Transcript();
  EXPECT_NE(refused.err.find("Lists.csv.enc\" is plain text already, not an encrypted table file\n"),
            std::string::npos)
      << refused.Transcript();
  EXPECT_NE(refused.err.find("is plainly no encrypted set (--force writes it anyway)\n"), std::string::npos)
      << refused.Transcript();
  // This also matters to the forced run below: it starts without an output directory, so the
  // entries counted there are its own.
  EXPECT_FALSE(fs::exists(out));

  ToolRun forced = RunTool({"decrypt", "--force", dir.path(), out});
  EXPECT_EQ(forced.status, 0) << forced.Transcript();
  EXPECT_NE(forced.err.find("plain text already, not an encrypted table file; written as --force asks\n"),
            std::string::npos)
      << forced.Transcript();
  EXPECT_EQ(Entries(out).size(), ReferenceData::kTableFiles.size());
}

TEST(KrvTablesSetFiles, ADirectoryToDecryptNeedsAnOutputDirectory) {
  TableDirectory dir;
  ToolRun run = RunTool({"decrypt", dir.path()});
  EXPECT_EQ(run.status, 2) << run.Transcript();
  EXPECT_NE(run.err.find("krv-tables: decrypt: \"" + dir.path() +
                         "\" is a directory: give OUT_DIR to decrypt the whole set into\n"),
            std::string::npos)
      << run.Transcript();
  // With a single file and no output operand, decrypt prints the text; for a directory it must
  // print nothing there.
  EXPECT_EQ(run.out, "");
}

// The one-file forms are as they were: a file as the first operand.
TEST(KrvTablesSetFiles, AFileAsTheFirstOperandIsTheOneFileForm) {
  TableDirectory dir;
  dir.WriteRaw("Lists.csv", "Ops,P1,1\n");
  ToolRun encrypt = RunTool({"encrypt", dir.path() + "Lists.csv", dir.path() + "Lists.csv.enc"});
  ASSERT_EQ(encrypt.status, 0) << encrypt.Transcript();
  EXPECT_EQ(ReadFile(dir.path() + "Lists.csv.enc"), EncryptTableText("Ops,P1,1\n", kBuildKey));
  // Without a second operand the decrypted text goes to standard output, which must hold the
  // source exactly, with nothing added.
  ToolRun decrypt = RunTool({"decrypt", dir.path() + "Lists.csv.enc"});
  EXPECT_EQ(decrypt.status, 0) << decrypt.Transcript();
  EXPECT_EQ(decrypt.out, "Ops,P1,1\n");
}

}  // namespace
}  // namespace krv::testing
