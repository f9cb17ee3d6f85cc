// krv-tables encrypt, decrypt and build, run as a process.

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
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

// Runs the tool's file commands on small inputs and compares exit status, both output streams and
// the bytes left on disk. EncryptTableText serves as the reference for what an encrypted file must
// contain, and ReferenceData loads a built set to show that the program itself can read it. Tests
// of refused input also look at what was written: Entries lists a directory including dot files,
// so a leftover temporary is noticed. ExpectNoKey checks that the output reveals neither of the
// two keys used here.
const std::string kBuildKey(kTableKey, 16);
// As long as the build's key, 16 characters, so it is accepted as a key file's content and differs
// only in value.
constexpr std::string_view kOtherKey = "0123456789abcdef";

// The names in a directory, sorted; temporaries start with a dot.
std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  // The iterator leaves out "." and ".." but does report other dot files, which is what makes
  // forgotten temporaries visible.
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified; without sorting, the comparisons with fixed lists would depend
  // on the file system.
  std::sort(names.begin(), names.end());
  return names;
}

// Looks for both keys in both streams, whichever key the run used. The checks do not stop the
// test, so it can be called between other steps.
void ExpectNoKey(const ToolRun& run) {
  EXPECT_EQ(run.out.find(kBuildKey), std::string::npos) << run.Transcript();
  EXPECT_EQ(run.err.find(kBuildKey), std::string::npos) << run.Transcript();
  EXPECT_EQ(run.out.find(kOtherKey), std::string::npos) << run.Transcript();
  EXPECT_EQ(run.err.find(kOtherKey), std::string::npos) << run.Transcript();
}

// Gives an empty text for 0 times. The row brings its own line feed.
std::string Repeated(std::string_view row, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text.append(row);
  return text;
}

// Texts of every length class around the 8-byte block: none, partial, exact,
// one over; and bytes a table source may hold (CR, BOM, UTF-8, NUL inside).
struct PlainCase {
  const char* name;
  // A std::string and not a C string, because one of the texts has a NUL in the middle and its
  // length must survive.
  std::string text;
};
std::vector<PlainCase> PlainCases() {
  // The first five texts are 0, 1, 7, 8 and 9 bytes long, around the block size. The NUL text
  // states its length, 9, since the literal alone would be cut at the NUL. The last one is 700
  // rows of 17 bytes, 11900 in all, which leaves 4 bytes for the final block.
  return {
      {"empty", ""},
      {"one byte", "\n"},
      {"seven bytes", "ab,cde\n"},
      {"one block", "abc,def\n"},
      {"nine bytes", "abc,defg\n"},
      {"no final line feed", "Lists,A1,3"},
      {"CRLF and BOM", "\xEF\xBB\xBFSL_A,NP_A\r\nSL_B,NP_B\r\n"},
      {"UTF-8 and a NUL inside", std::string("Caf\xC3\xA9,\0x\n", 9)},
      {"longer than a reader chunk", Repeated("ProcHier,K401,12\n", 700)},
  };
}

// Besides the round trip, the encrypted file is compared with the library's own result. A round
// trip alone would also succeed if both commands shared the same mistake.
TEST(KrvTablesFiles, EncryptThenDecryptGivesBackEveryByte) {
  for (const PlainCase& c : PlainCases()) {
    SCOPED_TRACE(c.name);
    TableDirectory dir;
    dir.WriteRaw("in.csv", c.text);
    ToolRun encrypt = RunTool({"encrypt", dir.path() + "in.csv", dir.path() + "in.csv.enc"});
    // Ends the whole test and not just this case, because the later steps need the encrypted file.
    ASSERT_EQ(encrypt.status, 0) << encrypt.Transcript();
    ExpectNoKey(encrypt);
    // The build's key, and our writer's layout.
    EXPECT_EQ(ReadFile(dir.path() + "in.csv.enc"), EncryptTableText(c.text, kBuildKey));

    // First of three ways to receive the plain text: a named file, no output operand, and "-". All
    // must give the same bytes.
    ToolRun toFile = RunTool({"decrypt", dir.path() + "in.csv.enc", dir.path() + "out.csv"});
    ASSERT_EQ(toFile.status, 0) << toFile.Transcript();
    EXPECT_EQ(ReadFile(dir.path() + "out.csv"), c.text);

    // Leaving the output out and writing "-" both mean standard output.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"decrypt", dir.path() + "in.csv.enc"}, {"decrypt", dir.path() + "in.csv.enc", "-"}}) {
      ToolRun toStdout = RunTool(args);
      ASSERT_EQ(toStdout.status, 0) << toStdout.Transcript();
      // Exact equality also rules out an added final line feed or a status line mixed into the
      // data. The argument count in the message tells the two forms apart: 2 without an operand, 3
      // with "-".
      EXPECT_EQ(toStdout.out, c.text) << "arguments: " << args.size();
    }
  }
}

TEST(KrvTablesFiles, EncryptWarnsWhenTheLastRowWouldTakeThePadding) {
  TableDirectory dir;
  // 9 bytes without a line feed: the second block holds one byte of text and seven of padding,
  // which would count as part of the last cell.
  dir.WriteRaw("open.csv", "SL_A,NP_A");
  // 10 bytes, so this one is padded as well, but the line feed closes the last row before the
  // padding begins.
  dir.WriteRaw("closed.csv", "SL_A,NP_A\n");
  dir.WriteRaw("whole.csv", "SL_A,NP_");  // 8 bytes: nothing is padded
  ToolRun open = RunTool({"encrypt", dir.path() + "open.csv", dir.path() + "open.enc"});
  // The warning does not stop the command; the file is still encrypted.
  EXPECT_EQ(open.status, 0) << open.Transcript();
  EXPECT_NE(open.err.find("warning"), std::string::npos) << open.Transcript();
  EXPECT_NE(open.err.find("open.csv"), std::string::npos) << open.Transcript();
  for (const char* name : {"closed", "whole"}) {
    ToolRun run = RunTool({"encrypt", dir.path() + name + ".csv", dir.path() + name + ".enc"});
    EXPECT_EQ(run.status, 0) << name << "\n" << run.Transcript();
    // Silence matters here: a warning for each padded file, or for each missing line feed, would
    // be wrong for one of these two.
    EXPECT_EQ(run.err, "") << name;
  }
}

// Uses the key file for both directions and in both spellings, "--key-file name" before the
// operands and "--key-file=name" after them.
TEST(KrvTablesFiles, KeyFileReplacesTheBuildKey) {
  const std::string plain = "Approach,A1,\nSite,S1,2\n";
  // One trailing line end is not part of the key.
  for (const std::string& keyFile : {std::string(kOtherKey), std::string(kOtherKey) + "\n",
                                     std::string(kOtherKey) + "\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(keyFile));
    TableDirectory dir;
    dir.WriteRaw("key", keyFile);
    dir.WriteRaw("in.csv", plain);
    ToolRun encrypt = RunTool({"encrypt", "--key-file", dir.path() + "key", dir.path() + "in.csv",
                               dir.path() + "in.csv.enc"});
    ASSERT_EQ(encrypt.status, 0) << encrypt.Transcript();
    ExpectNoKey(encrypt);
    // The expected bytes come from the bare 16 characters, so a line end taken into the key would
    // show up here.
    EXPECT_EQ(ReadFile(dir.path() + "in.csv.enc"), EncryptTableText(plain, kOtherKey));

    ToolRun decrypt = RunTool({"decrypt", dir.path() + "in.csv.enc", "--key-file=" + dir.path() + "key"});
    ASSERT_EQ(decrypt.status, 0) << decrypt.Transcript();
    EXPECT_EQ(decrypt.out, plain);
    // Counter-check that the key file mattered. The status is left open, since only the recovered
    // text is of interest.
    ToolRun withBuildKey = RunTool({"decrypt", dir.path() + "in.csv.enc"});
    EXPECT_NE(withBuildKey.out, plain);
  }
}

TEST(KrvTablesFiles, KeyFileOfAnyOtherLengthIsRefused) {
  // One line feed, or one CR LF pair, is dropped before counting. Two line feeds therefore leave
  // 17 characters, as do the trailing space and the carriage return alone, while a lone line feed
  // leaves 0.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"line feed only", "\n"},
      {"15 characters", std::string(kOtherKey.substr(0, 15))},
      {"17 characters", std::string(kOtherKey) + "g"},
      {"two line feeds", std::string(kOtherKey) + "\n\n"},
      {"trailing space", std::string(kOtherKey) + " \n"},
      {"carriage return alone", std::string(kOtherKey) + "\r"},
  };
  for (const auto& [name, content] : cases) {
    // Each command takes the option, so the refusal is tried with each of them.
    for (const char* command : {"encrypt", "decrypt", "build", "check"}) {
      SCOPED_TRACE(std::string(name) + ", " + command);
      TableDirectory dir;
      dir.WriteRaw("key", content);
      dir.WriteRaw("in.csv", "a,b\n");
      std::vector<std::string> args = {command, "--key-file", dir.path() + "key", dir.path() + "in.csv"};
      // The last argument so far is the input file. The build and check commands work on a
      // directory, so it is replaced before the output operand is added.
      if (std::string_view(command) == "build") args.back() = dir.path();
      if (std::string_view(command) == "check") args.back() = dir.path();
      // The check command writes nothing and takes one operand; a second would be a usage error
      // and hide the message under test.
      if (std::string_view(command) != "check") args.push_back(dir.path() + "out");
      ToolRun run = RunTool(args);
      EXPECT_EQ(run.status, 2) << run.Transcript();
      EXPECT_NE(run.err.find("key file must hold exactly 16 characters"), std::string::npos) << run.Transcript();
      EXPECT_EQ(run.out, "");
      ExpectNoKey(run);
      // The key has to be examined before any output is created, whether that is a file or, for
      // build, a directory.
      EXPECT_FALSE(fs::exists(dir.path() + "out"));
    }
  }
}

// The message alone would not show a hang, but a tool that opened the FIFO and waited, or read an
// endless source to its end, would never return from RunTool.
TEST(KrvTablesFiles, AKeyFileThatIsNoSmallFileIsRefusedWithoutReadingOn) {
  TableDirectory dir;
  dir.WriteRaw("in.csv", "a,b\n");
  // One mebibyte of ordinary characters: only the size is wrong.
  dir.WriteRaw("large", std::string(1 << 20, 'k'));
  // No writer is ever attached, so an ordinary blocking open for reading would wait for good.
  ASSERT_EQ(::mkfifo((dir.path() + "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string keyFile;
    std::string message;
  };
  // The limit of 18 bytes is the longest content that can be valid, 16 key characters and a CR LF
  // pair. Reading may stop as soon as there is more than that.
  std::vector<Case> cases = {
      {"a FIFO (reading it would wait for a writer)", dir.path() + "fifo", "is a FIFO or socket"},
      {"a megabyte", dir.path() + "large", "holds more than 18 bytes"},
      {"a directory", dir.path(), "Is a directory"},
  };
  // Creating a device node needs privileges, so this case is added only when the test runs as
  // root.
  if (::geteuid() == 0) {
    // A device that never ends, made here: reading it whole would never stop.
    ASSERT_EQ(::mknod((dir.path() + "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)), 0);
    cases.push_back({"an endless device", dir.path() + "zero", "holds more than 18 bytes"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun run = RunTool({"encrypt", "--key-file", c.keyFile, dir.path() + "in.csv", dir.path() + "out"});
    EXPECT_EQ(run.status, 2) << run.Transcript();
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.Transcript();
    EXPECT_FALSE(fs::exists(dir.path() + "out"));
  }
}

// Each doubtful input is tried three ways: to a file, to standard output and with --force. A
// correct table file at the end shows that the doubt is not raised for good input.
TEST(KrvTablesFiles, DecryptRefusesWhatIsPlainlyNoTableFileUnlessForced) {
  TableDirectory dir;
  const std::string plain = "ProcHier,K401,12\nProcHier,K402,13\n";
  dir.WriteRaw("plain.csv", plain);
  // Reading this with the build's key gives noise instead of text, the sign by which the tool can
  // tell that the key does not fit.
  dir.WriteRaw("other-key.enc", EncryptTableText(plain, kOtherKey));
  dir.WriteRaw("right.enc", EncryptTableText(plain, kBuildKey));
  struct Case {
    const char* name;
    std::string input;
    // Part of the message that gives the reason for the refusal.
    std::string doubt;
  };
  const Case cases[] = {
      {"a plain source", dir.path() + "plain.csv", "is plain text already, not an encrypted table file"},
      {"another key's table", dir.path() + "other-key.enc", "decrypts to mostly non-text bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun refused = RunTool({"decrypt", c.input, dir.path() + "out"});
    EXPECT_EQ(refused.status, 2) << refused.Transcript();
    EXPECT_NE(refused.err.find(c.doubt), std::string::npos) << refused.Transcript();
    EXPECT_NE(refused.err.find("; nothing written (--force writes it anyway)"), std::string::npos)
        << refused.Transcript();
    EXPECT_FALSE(fs::exists(dir.path() + "out"));
    // Standard output needs the same restraint as a file, since it may be redirected into one.
    ToolRun toStdout = RunTool({"decrypt", c.input});
    EXPECT_EQ(toStdout.status, 2) << toStdout.Transcript();
    EXPECT_EQ(toStdout.out, "");
    ToolRun forced = RunTool({"decrypt", "--force", c.input, dir.path() + "out"});
    EXPECT_EQ(forced.status, 0) << forced.Transcript();
    // With --force the doubt is still voiced, but as a warning, and the status becomes 0.
    EXPECT_NE(forced.err.find("warning: \"" + c.input + "\" " ), std::string::npos) << forced.Transcript();
    EXPECT_TRUE(fs::exists(dir.path() + "out"));
    // The next case expects that this file does not exist after its refusal.
    fs::remove(dir.path() + "out");
    ExpectNoKey(refused);
  }
  ToolRun right = RunTool({"decrypt", dir.path() + "right.enc"});
  EXPECT_EQ(right.status, 0) << right.Transcript();
  EXPECT_EQ(right.out, plain);
  // The matching key must not bring a warning along with the right text.
  EXPECT_EQ(right.err, "");
}

TEST(KrvTablesFiles, MissingInputIsNamedAndNothingIsWritten) {
  TableDirectory dir;
  // In the third case the input exists and the key file is the missing one, so the message has to
  // name that path and not the input.
  const std::vector<std::vector<std::string>> cases = {
      {"encrypt", dir.path() + "absent.csv", dir.path() + "out"},
      {"decrypt", dir.path() + "absent.csv", dir.path() + "out"},
      {"encrypt", "--key-file", dir.path() + "absent.csv", dir.path() + "present.csv", dir.path() + "out"},
  };
  dir.WriteRaw("present.csv", "a,b\n");
  for (const std::vector<std::string>& args : cases) {
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 2) << run.Transcript();
    EXPECT_NE(run.err.find("krv-tables: "), std::string::npos) << run.Transcript();
    EXPECT_NE(run.err.find("\"" + dir.path() + "absent.csv\""), std::string::npos) << run.Transcript();
    // Comparing the whole listing covers both the output file and any temporary beside it.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"present.csv"}) << run.Transcript();
  }
}

// Makes writing fail at different stages, from a directory that cannot be entered to a rename that
// cannot succeed. Each failure must name the output path and leave the directory as it was.
TEST(KrvTablesFiles, UnwritableOutputFailsAndLeavesNothingBehind) {
  TableDirectory dir;
  dir.WriteRaw("in.csv", "a,b\n");
  // Valid input for decrypt, so that the only thing that can fail is the output.
  dir.WriteRaw("in.csv.enc", EncryptTableText("a,b\n", kBuildKey));
  dir.WriteRaw("plain-file", "x");
  fs::create_directory(dir.path() + "a-directory");
  struct Case {
    const char* name;
    std::string out;
  };
  std::vector<Case> cases = {
      {"directory missing", dir.path() + "missing/out.enc"},
      {"parent is a file", dir.path() + "plain-file/out.enc"},
      // The temporary is written before the rename fails: it must go again.
      {"output is a directory", dir.path() + "a-directory"},
  };
  if (::geteuid() != 0) {  // permissions do not hold back root
    fs::create_directory(dir.path() + "read-only");
    // The directory can be listed and entered, but no file can be created in it.
    fs::permissions(dir.path() + "read-only", fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({"directory not writable", dir.path() + "read-only/out.enc"});
  }
  // Taken after all the setup, including the optional directory, because the listings after each
  // run are compared with it.
  const std::vector<std::string> before = Entries(dir.path());
  for (const Case& c : cases) {
    for (const char* command : {"encrypt", "decrypt"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + command);
      const std::string input = dir.path() + (std::string(command) == "decrypt" ? "in.csv.enc" : "in.csv");
      ToolRun run = RunTool({command, input, c.out});
      EXPECT_EQ(run.status, 2) << run.Transcript();
      EXPECT_NE(run.err.find("cannot write \"" + c.out + "\""), std::string::npos) << run.Transcript();
      EXPECT_EQ(Entries(dir.path()), before);
      // The listing above does not look into subdirectories, so the directory used as output is
      // examined separately.
      EXPECT_TRUE(Entries(dir.path() + "a-directory").empty());
    }
  }
}

TEST(KrvTablesFiles, OutputIsReplacedWhole) {
  TableDirectory dir;
  // Much longer than the new content. Writing over it in place without truncating would leave a
  // tail of old bytes.
  dir.WriteRaw("out.csv.enc", std::string(4096, 'x'));
  dir.WriteRaw("in.csv", "a,b\n");
  ToolRun run = RunTool({"encrypt", dir.path() + "in.csv", dir.path() + "out.csv.enc"});
  ASSERT_EQ(run.status, 0) << run.Transcript();
  EXPECT_EQ(ReadFile(dir.path() + "out.csv.enc"), EncryptTableText("a,b\n", kBuildKey));
  // Also shows that the temporary was renamed to the final name and not copied and left behind.
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"in.csv", "out.csv.enc"}));
}

// Findings of a load, for the failure message.
class Collected final : public Diagnostics {
 public:
  // Keeps errors only, one per line as file, row and message. Warnings and notices are dropped, so
  // they do not clutter the explanation of a failed load.
  void Report(Severity severity, std::string_view file, int64_t row, std::string_view message) override {
    if (severity == Severity::kError) errors += std::string(file) + ":" + std::to_string(row) + ": " +
                                                std::string(message) + "\n";
  }
  // Grows with each error and is never cleared, so use a new object for each load.
  std::string errors;
};

// The fixture's table set as plain sources (X.csv).
void WriteSources(const TableDirectory& dir, const std::map<std::string, std::string>& tables) {
  // Cuts the last four characters, turning "Lists.csv.enc" into "Lists.csv". Each key must
  // therefore end in ".enc"; the texts themselves are plain already.
  for (const auto& [name, plain] : tables) dir.WriteRaw(name.substr(0, name.size() - 4), plain);
}

// Goes from plain sources through the tool to the loader, once with the build's key and once with
// a key file.
TEST(KrvTablesFiles, BuildWritesASetThatTheLoaderReads) {
  for (bool otherKey : {false, true}) {
    SCOPED_TRACE(otherKey ? "key file" : "build key");
    TableDirectory source;
    WriteSources(source, StandardTables());
    // Lies among the sources in both rounds. The exact listing of the output below shows that
    // build does not carry it over.
    source.WriteRaw("key", std::string(kOtherKey) + "\n");
    const std::string out = source.path() + "nested/tables";  // created with its parent
    std::vector<std::string> args = {"build", source.path(), out};
    if (otherKey) args.insert(args.end(), {"--key-file", source.path() + "key"});
    ToolRun run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.Transcript();
    ExpectNoKey(run);

    std::vector<std::string> expected;
    for (const auto& [name, plain] : StandardTables()) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    // Equality, not inclusion: a missing table fails here, and so does an extra file or a leftover
    // temporary.
    EXPECT_EQ(Entries(out), expected);

    ReferenceData data;
    // Must come before Load. In the other round no key is set, and the loader has to manage with
    // its default.
    if (otherKey) data.SetKey(kOtherKey);
    Collected collected;
    // The loader is given the directory with a trailing "/", whereas build was given it without
    // one.
    ASSERT_TRUE(data.Load(out + "/", &collected)) << collected.errors;
    // Stops the test before the next line dereferences the pointer.
    ASSERT_NE(data.FindList("KR_dom"), nullptr);
    // Samples from three different tables, to show that the contents arrived and not just that the
    // load succeeded.
    EXPECT_EQ(data.FindList("KR_dom")->at("SL_B"), 7);
    EXPECT_EQ(data.serviceLineToNpoc().at("SL_C"), "NP_C");
    EXPECT_EQ(data.triggerTable().at("APC").at("Default").size(), 3u);
  }
}

TEST(KrvTablesFiles, BuildAddsAMissingFinalLineFeedAndSaysSo) {
  TableDirectory source;
  auto tables = StandardTables();
  // A reference, so that the trimming changes the map that is written out below. All trailing line
  // feeds go, however many the fixture has.
  std::string& lists = tables.at("Lists.csv.enc");
  while (!lists.empty() && lists.back() == '\n') lists.pop_back();
  WriteSources(source, tables);
  ToolRun run = RunTool({"build", source.path(), source.path() + "out"});
  ASSERT_EQ(run.status, 0) << run.Transcript();
  EXPECT_NE(run.err.find("Lists.csv\": the last row does not end with a line feed; one is added"),
            std::string::npos)
      << run.Transcript();
  // Exactly one line feed is expected back, since `lists` has none left at its end.
  EXPECT_EQ(ReadFile(source.path() + "out/Lists.csv.enc"), EncryptTableText(lists + "\n", kBuildKey));
  EXPECT_EQ(run.err.find("RuleDefs"), std::string::npos) << "only the file that needs it: " << run.err;
}

// Two tables are removed so that stopping at the first missing one would be noticed: both must be
// named in the same run.
TEST(KrvTablesFiles, BuildNamesEveryMissingSourceAndWritesNothing) {
  TableDirectory source;
  auto tables = StandardTables();
  tables.erase("RuleDefs.csv.enc");
  tables.erase("ServiceLineToNPoC.csv.enc");
  WriteSources(source, tables);
  const std::string out = source.path() + "out";
  ToolRun run = RunTool({"build", source.path(), out});
  EXPECT_EQ(run.status, 2) << run.Transcript();
  EXPECT_NE(run.err.find("RuleDefs.csv\""), std::string::npos) << run.Transcript();
  EXPECT_NE(run.err.find("ServiceLineToNPoC.csv\""), std::string::npos) << run.Transcript();
  // Not even the output directory may exist, so the sources have to be looked at before it is
  // created.
  EXPECT_FALSE(fs::exists(out));
}

// The output path is taken by a regular file. It must be refused with its name and keep its
// content.
TEST(KrvTablesFiles, BuildIntoAFileFails) {
  TableDirectory source;
  WriteSources(source, StandardTables());
  source.WriteRaw("occupied", "x");
  ToolRun run = RunTool({"build", source.path(), source.path() + "occupied"});
  EXPECT_EQ(run.status, 2) << run.Transcript();
  EXPECT_NE(run.err.find("occupied"), std::string::npos) << run.Transcript();
  EXPECT_EQ(ReadFile(source.path() + "occupied"), "x");
}

TEST(KrvTablesFiles, UsageErrorsExitWithTwo) {
  // Operands such as "a" and "b" are not created, so the usage message has to come before any
  // attempt to open them. The misplaced options are known ones, and the message says which command
  // they belong to.
  const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
      {{}, "no command given"},
      {{"frobnicate", "a"}, "unknown command \"frobnicate\""},
      {{"encrypt", "a"}, "encrypt takes 2 operands, not 1"},
      {{"encrypt", "a", "b", "c"}, "encrypt takes 2 operands, not 3"},
      {{"decrypt"}, "decrypt takes 1 or 2 operands, not 0"},
      {{"build", "a"}, "build takes 2 operands, not 1"},
      {{"check"}, "check takes 1 operand, not 0"},
      {{"check", "a", "b"}, "check takes 1 operand, not 2"},
      {{"encrypt", "a", "b", "--force"}, "--force belongs to the decrypt and build commands"},
      {{"encrypt", "--plain", "a", "b"}, "--plain belongs to the check command"},
      {{"build", "a", "b", "--strict"}, "--strict belongs to the check command"},
      {{"encrypt", "a", "b", "--key-file"}, "--key-file needs a file name"},
      {{"encrypt", "a", "b", "--key-file="}, "--key-file needs a file name"},
      {{"encrypt", "a", "b", "--verbose"}, "unknown option \"--verbose\""},
  };
  for (const auto& [args, message] : cases) {
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 2) << message << "\n" << run.Transcript();
    // The tool's name is joined to the message, so the text must stand directly behind it.
    EXPECT_NE(run.err.find(std::string("krv-tables: ") + message), std::string::npos) << run.Transcript();
    // Standard output may be a pipe that expects table text, so usage errors keep out of it.
    EXPECT_EQ(run.out, "") << message;
  }
}

// Help takes precedence over other complaints: "encrypt x --help" has too few operands and still
// exits with 0.
TEST(KrvTablesFiles, HelpGoesToStandardOutput) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"check", "--help"}, {"encrypt", "x", "--help"}}) {
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 0) << run.Transcript();
    // Searching backwards from position 0 can only match at the very start, so nothing may be
    // printed before the usage line.
    EXPECT_EQ(run.out.rfind("usage: krv-tables", 0), 0u) << run.Transcript();
    EXPECT_EQ(run.err, "");
    ExpectNoKey(run);
  }
}

TEST(KrvTablesFiles, OperandsAfterDoubleDashMayStartWithADash) {
  TableDirectory dir;
  dir.WriteRaw("-in.csv", "a,b\n");
  const std::string cwd = fs::current_path().string();
  // The operand itself has to begin with a dash, which a full path does not, so the tool must run
  // inside the directory. The child process inherits it.
  fs::current_path(dir.path());
  ToolRun run = RunTool({"encrypt", "--", "-in.csv", "-out.enc"});
  // Restored before the checks, so that a failure here does not leave later tests in another
  // directory.
  fs::current_path(cwd);
  EXPECT_EQ(run.status, 0) << run.Transcript();
  EXPECT_EQ(ReadFile(dir.path() + "-out.enc"), EncryptTableText("a,b\n", kBuildKey));
}

}  // namespace
}  // namespace krv::testing
