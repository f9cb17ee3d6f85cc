// krv-group's exit status: 0 when every request was processed, 1 when the
// tables could not be prepared, 2 for usage and input/output errors, each
// with a message that says what and where.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "group_run.h"
#include "support/table_fixture.h"

namespace krv::testing {
namespace {

// One complete request that groups without errors on the standard tables. It ends with a line
// break, so a test can append another request line directly.
const std::string kRequest =
    R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[{"Id":"E1","SpellId":"S1","PROCODET":"P","Age":"70",)"
    R"("SEX":"1","CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"300","TRETSPEF":"300","Diagnosis":["D1"]}]}})"
    "\n";

// The names in `directory`, to show that nothing was left behind.
std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no particular order, so the names are sorted to be comparable with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Outputs and inputs go into a directory of their own, away from the tables, so that listing it
// shows exactly what a run has left there.
class KrvGroupExitStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteTables(tables_, StandardTables()); }
  TableDirectory tables_;
  TableDirectory scratch_;
};

TEST_F(KrvGroupExitStatusTest, ProcessedRequestsExitZeroWhateverTheirErrors) {
  GroupRun run = RunKrvGroup({"--tables", tables_.path(), "-q"}, kRequest + "{broken\n");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // The line that is not JSON gets a response line too. What is wrong with a request is told in
  // the output and does not change the exit status.
  EXPECT_EQ(Lines(run.out).size(), 2u);
}

TEST_F(KrvGroupExitStatusTest, TablesWithoutTheirTrailingSlashAreFound) {
  std::string directory = tables_.path();
  // The path of a TableDirectory ends with a slash, as the tests rely on when they append file
  // names to it. Removing it here gives the form a user would type.
  directory.pop_back();
  GroupRun run = RunKrvGroup({"--tables", directory, "-q"}, kRequest);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with(R"({"Success":true)")) << run.out;
}

TEST_F(KrvGroupExitStatusTest, AMissingTableFileExitsOneNamingTheFile) {
  for (const auto& [name, text] : StandardTables()) {
    // A new directory for each name, so that exactly one file is missing each time and the message
    // can only be about that one.
    TableDirectory broken;
    WriteTables(broken, StandardTables());
    broken.Remove(name);
    const std::string output = scratch_.path() + "out.jsonl";
    GroupRun run = RunKrvGroup({"--tables", broken.path(), "-o", output}, kRequest);
    EXPECT_EQ(run.exitStatus, 1) << name << ": " << run.err;
    EXPECT_NE(run.err.find("cannot prepare the tables in \"" + broken.path() + "\""), std::string::npos)
        << name << ": " << run.err;
    // The directory alone would not tell the user what to restore, so the message must also
    // contain the name of the removed file.
    EXPECT_NE(run.err.find(name), std::string::npos) << name << ": " << run.err;
    EXPECT_EQ(run.out, "") << name;
    EXPECT_TRUE(Entries(scratch_.path()).empty()) << name << ": no output file, not even a partial one";
  }
}

TEST_F(KrvGroupExitStatusTest, AModeThatCannotBePreparedExitsOne) {
  std::map<std::string, std::string> tables = StandardTables();
  // A reference into the copied map, so the assignment after the loop changes the table that is
  // written below. Every other table stays complete.
  std::string& lists = tables.at("Lists.csv.enc");
  // Without the spell ranking the tables load but the APC mode fails.
  std::string kept;
  for (const std::string& line : Lines(lists)) {
    // The lines come without their line ends, so each kept line gets one back.
    if (!line.starts_with("KR_dom_sp,")) kept += line + "\n";
  }
  lists = kept;
  TableDirectory partial;
  WriteTables(partial, tables);
  GroupRun run = RunKrvGroup({"--tables", partial.path()}, kRequest);
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  // The message has to name the absent list, as the files themselves are all there.
  EXPECT_NE(run.err.find("KR_dom_sp"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST_F(KrvGroupExitStatusTest, AFailedRunLeavesAnEarlierOutputFileAlone) {
  const std::string output = scratch_.path() + "out.csv";
  scratch_.WriteRaw("out.csv", "earlier\n");
  // The quote in the second row is never closed, so the run fails while reading its input, with -o
  // already naming an existing file.
  scratch_.WriteRaw("in.csv", "SpellId,Id\nS1,\"E1\n");
  GroupRun run = RunKrvGroup(
      {"--tables", tables_.path(), "--csv", "--mode", "APC", "-o", output, scratch_.path() + "in.csv"});
  EXPECT_EQ(run.exitStatus, 2) << run.err;
  EXPECT_EQ(ReadFile(output), "earlier\n");
  // The exact list shows more than the unchanged content does: no temporary file may stay beside
  // the old output either.
  EXPECT_EQ(Entries(scratch_.path()), (std::vector<std::string>{"in.csv", "out.csv"}));
}

TEST_F(KrvGroupExitStatusTest, UsageAndInputErrorsExitTwoSayingWhatAndWhere) {
  // This file is never created; the test needs only its name.
  const std::string missing = scratch_.path() + "x.jsonl";
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // The entries cover the ends of ranges as well as plain mistakes: 0 and 257 threads lie just
  // outside 1 to 256, and a buffer of 255 just below 256. Eight threads with 1048576 bytes each
  // need 8M, which exceeds 4M, and the message writes sizes with a suffix. The summary path
  // ./x/../out is recognised as the results file although it is spelled differently, and it is
  // quoted as the user gave it. A summary on "-" clashes because results go to standard output by
  // default.
  const Case cases[] = {
      {{"--tables", tables_.path(), missing}, "cannot open \"" + missing + "\": No such file or directory"},
      {{"--tables", tables_.path(), "-", missing}, "cannot open \"" + missing + "\""},
      {{"--tables", tables_.path(), scratch_.path()},
       "cannot open \"" + scratch_.path() + "\": Is a directory"},
      {{"--tables", tables_.path(), "--frobnicate"}, "unknown option \"--frobnicate\""},
      {{"--tables"}, "--tables needs a value"},
      {{"-"}, "--tables DIR is required"},
      {{"--tables", tables_.path(), "--threads", "0"}, "--threads needs a whole number from 1"},
      {{"--tables", tables_.path(), "--threads", "many"}, "--threads needs a whole number"},
      {{"--tables", tables_.path(), "--buffer-size", "255"}, "--buffer-size needs a whole number from 256"},
      {{"--tables", tables_.path(), "--csv", "--mode", "apc"}, "--mode must be APC or NAC, not \"apc\""},
      {{"--tables", tables_.path(), "--mode", "APC"}, "--mode is only used with --csv"},
      {{"--tables", tables_.path(), "--pretty"}, "--pretty is only an option of krv-group schema"},
      {{"--tables", tables_.path(), "--quiet=yes"}, "--quiet takes no value"},
      {{"schema", "--tables", tables_.path(), "--csv"}, "--csv is not an option of krv-group schema"},
      {{"schema", "--tables", tables_.path(), "in.jsonl"}, "krv-group schema reads no input"},
      {{"--tables", tables_.path(), "--threads", "257"}, "--threads needs a whole number from 1 to 256"},
      {{"--tables", tables_.path(), "-j", "8", "--buffer-size", "1048576", "--response-memory", "4M"},
       "--buffer-size 1M on 8 threads needs 8M, more than --response-memory 4M"},
      {{"--tables", tables_.path(), "--response-memory", "12X"}, "--response-memory needs a size from 256"},
      {{"--tables", tables_.path(), "--max-line", "0"}, "--max-line needs a size from 1"},
      {{"--tables", tables_.path(), "--csv", "--mode", "APC", "--delimiter", "x"}, "--delimiter must be"},
      {{"--tables", tables_.path(), "--delimiter", ";"}, "--delimiter is only used with --csv"},
      {{"--tables", tables_.path(), "-o", scratch_.path() + "out", "--summary", scratch_.path() + "out"},
       "--summary \"" + scratch_.path() + "out\" names the file of the results"},
      {{"--tables", tables_.path(), "-o", scratch_.path() + "out", "--summary", scratch_.path() + "./x/../out"},
       "--summary \"" + scratch_.path() + "./x/../out\" names the file of the results"},
      {{"--tables", tables_.path(), "--summary", "-"}, "--summary \"-\" names the file of the results (standard output)"},
      {{"--tables", tables_.path(), "-o", scratch_.path() + "no/such/dir/out.jsonl"},
       "cannot write \"" + scratch_.path() + "no/such/dir/out.jsonl\": No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += " " + argument;
    // Every case gets a good request on standard input, so a run that went on in spite of the
    // error would produce output and fail the check for empty output below.
    GroupRun run = RunKrvGroup(c.arguments, kRequest);
    EXPECT_EQ(run.exitStatus, 2) << "krv-group" << shown << "\n" << run.err;
    EXPECT_NE(run.err.find("krv-group: " + c.message), std::string::npos) << "krv-group" << shown << "\n"
                                                                          << run.err;
    EXPECT_EQ(run.out, "") << "krv-group" << shown;
  }
}

// A thread's share of the response memory below the smallest buffer is
// said in the terms of the options given: without --buffer-size, of the
// threads and the response memory alone, in the words compare uses; with
// it, of the buffer the threads together ask for.
TEST_F(KrvGroupExitStatusTest, AThreadShareTooSmallIsSaidInTheTermsOfTheOptionsGiven) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string message;  // the whole first line of the error output
  };
  // A share is the memory divided by the threads and rounded down: 256 / 2 is 128, 1023 / 4 is
  // 255, and 32K is 32768, which over 256 threads gives 128. Each is below 256. In the last case
  // the sum goes the other way, 2 buffers of 256 needing 512.
  const Case cases[] = {
      {"two threads on 256 bytes", {"-j", "2", "--response-memory", "256"},
       "krv-group: --response-memory 256 on 2 threads leaves 128 bytes to a thread, less than the 256 a response "
       "buffer needs; use fewer threads or more response memory\n"},
      {"one byte short of a share", {"-j", "4", "--response-memory", "1023"},
       "krv-group: --response-memory 1023 on 4 threads leaves 255 bytes to a thread, less than the 256 a response "
       "buffer needs; use fewer threads or more response memory\n"},
      {"a share that needs a suffix", {"-j", "256", "--response-memory", "32K"},
       "krv-group: --response-memory 32K on 256 threads leaves 128 bytes to a thread, less than the 256 a response "
       "buffer needs; use fewer threads or more response memory\n"},
      {"--buffer-size given", {"-j", "2", "--response-memory", "256", "--buffer-size", "256"},
       "krv-group: --buffer-size 256 on 2 threads needs 512, more than --response-memory 256; use fewer threads, "
       "a smaller buffer or more response memory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments{"--tables", tables_.path()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const GroupRun run = RunKrvGroup(arguments, kRequest);
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    // The whole error output is compared, so nothing may be written before the message or after
    // the hint.
    EXPECT_EQ(run.err, c.message + "Try 'krv-group --help' for more information.\n");
    EXPECT_EQ(run.out, "");
    const bool bufferGiven = std::find(c.options.begin(), c.options.end(), "--buffer-size") != c.options.end();
    // The remaining steps repeat the options with compare, which would not know this one.
    if (bufferGiven) continue;
    // compare has no --buffer-size: it says the same.
    scratch_.WriteRaw("in.jsonl", kRequest);
    // Both sides name the same tables because their content plays no part: the options are refused
    // first. The input is a file here and comes after the options.
    std::vector<std::string> compare{"compare", "--tables", tables_.path(), "--against", tables_.path()};
    compare.insert(compare.end(), c.options.begin(), c.options.end());
    compare.push_back(scratch_.path() + "in.jsonl");
    const GroupRun compared = RunKrvGroup(compare);
    EXPECT_EQ(compared.exitStatus, 2) << compared.err;
    // The first line is the same as before; only the command named in the hint differs.
    EXPECT_EQ(compared.err, c.message + "Try 'krv-group compare --help' for more information.\n");
  }
  // Threads whose shares fit are accepted whichever way the buffer is sized.
  for (const std::vector<std::string>& fits :
       {std::vector<std::string>{"-j", "2", "--response-memory", "512"},
        std::vector<std::string>{"-j", "2", "--response-memory", "512", "--buffer-size", "256"}}) {
    // Both sets of options give each of two threads exactly 256 bytes of the 512, the smallest
    // share allowed. Together with the 255 above this fixes the limit to the byte.
    std::vector<std::string> arguments{"--tables", tables_.path(), "-q"};
    arguments.insert(arguments.end(), fits.begin(), fits.end());
    const GroupRun run = RunKrvGroup(arguments, kRequest);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(Lines(run.out).size(), 1u) << run.out;
  }
}

TEST_F(KrvGroupExitStatusTest, AMissingInputIsFoundBeforeTheTablesAreRead) {
  // A directory without any table file would by itself lead to status 1, so status 2 shows that
  // the missing input was found first.
  TableDirectory empty;
  GroupRun run = RunKrvGroup({"--tables", empty.path(), scratch_.path() + "x.jsonl"});
  EXPECT_EQ(run.exitStatus, 2) << run.err;
}

TEST_F(KrvGroupExitStatusTest, ShortOptionsTakeTheirValueAttached) {
  // The two runs differ only in how the options are written and in the file they write to, so
  // their outputs can be compared.
  const GroupRun spaced = RunKrvGroup({"-t", tables_.path(), "-q", "-j", "4", "-o", scratch_.path() + "a"}, kRequest);
  const GroupRun attached = RunKrvGroup({"-t" + tables_.path(), "-q", "-j4", "-o" + scratch_.path() + "b"}, kRequest);
  EXPECT_EQ(spaced.exitStatus, 0) << spaced.err;
  EXPECT_EQ(attached.exitStatus, 0) << attached.err;
  EXPECT_EQ(ReadFile(scratch_.path() + "b"), ReadFile(scratch_.path() + "a"));
  // Without this check two empty files would count as equal and the test would pass with no
  // results at all.
  EXPECT_FALSE(ReadFile(scratch_.path() + "a").empty());
}

TEST_F(KrvGroupExitStatusTest, TheSummaryNextToAResultsLinkIsRefusedToo) {
  scratch_.WriteRaw("out", "earlier\n");
  // The link's target is relative, so it leads to the file "out" beside it. The two options then
  // have different names for one file, which comparing the paths as text would not reveal.
  std::filesystem::create_symlink("out", scratch_.path() + "link");
  GroupRun run = RunKrvGroup(
      {"--tables", tables_.path(), "-o", scratch_.path() + "out", "--summary", scratch_.path() + "link"}, kRequest);
  EXPECT_EQ(run.exitStatus, 2) << run.err;
  EXPECT_NE(run.err.find("names the file of the results"), std::string::npos) << run.err;
  // The refusal must come before anything is written, so the earlier content is still there.
  EXPECT_EQ(ReadFile(scratch_.path() + "out"), "earlier\n");
}

TEST_F(KrvGroupExitStatusTest, HelpExitsZero) {
  // No --tables is given: asking for help goes before the check for required options. The text is
  // expected on standard output, not among the errors.
  GroupRun run = RunKrvGroup({"--help"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_TRUE(run.out.starts_with("Usage: krv-group")) << run.out;
}

}  // namespace
}  // namespace krv::testing
