// krv-group on JSON Lines: every request line answered, in order, with what
// the plug-in itself answers for it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "group_run.h"
#include "processor_krv.h"
#include "support/table_fixture.h"
#include "util/json.h"

namespace krv::testing {
namespace {

// The JSON is pasted together without escaping, so arguments must hold no quotes or backslashes.
// Age is passed as text, which lets a caller send an out-of-range value such as "999" through the
// same path as a good one.
std::string ApcEpisode(const std::string& id, const std::string& spellId, const std::string& diagnosis,
                       const std::string& age = "70") {
  return R"({"Id":")" + id + R"(","SpellId":")" + spellId + R"(","PROCODET":"P","Age":")" + age +
         R"(","SEX":"1","CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"300","TRETSPEF":"300","Diagnosis":[")" +
         diagnosis + R"("]})";
}

// The separator goes before every episode but the first, so one episode gives no comma and an
// empty list gives "Episodes":[]. Episodes must already be complete JSON objects, and the caller
// has to give them the same spell id as is passed here.
std::string ApcRequest(const std::string& spellId, const std::vector<std::string>& episodes) {
  std::string request = R"({"Group":"APC","Spell":{"Id":")" + spellId + R"(","Episodes":[)";
  for (size_t i = 0; i < episodes.size(); ++i) request += (i ? "," : "") + episodes[i];
  return request + "]}}";
}

// Here the id names the spell, while the single episode is fixed as E1 and carries no SpellId of
// its own.
std::string NacRequest(const std::string& id, const std::string& diagnosis) {
  return R"({"Group":"NAC","Spell":{"Id":")" + id +
         R"(","Episodes":[{"Id":"E1","PROCODET":"P","Age":"70","SEX":"1","ATTENDED":"5","REFSOURC":"05",)"
         R"("MAINSPEF":"300","TRETSPEF":"300","Diagnosis":[")" +
         diagnosis + R"("]}]}})";
}

// A spell of `count` episodes, whose response is many times the first buffer.
std::string LargeSpell(int count) {
  std::vector<std::string> episodes;
  // Even episodes get D3 and odd ones D1, so neighbours differ and a response with lost or swapped
  // episodes would not match.
  for (int i = 0; i < count; ++i)
    episodes.push_back(ApcEpisode("E" + std::to_string(i), "BIG", i % 2 ? "D1" : "D3"));
  return ApcRequest("BIG", episodes);
}

// A mix of requests in the order they are written: clean ones, invalid
// codes, several episodes, both modes, and lines the plug-in cannot read.
std::vector<std::string> MixedRequests(int count) {
  std::vector<std::string> lines;
  for (int n = 0; n < count; ++n) {
    const std::string id = "S" + std::to_string(n);
    // The order of these tests decides overlapping numbers. The cut-short line comes first, at n =
    // 40, 81, 122 and so on, so 286 is cut short although it is also a multiple of 11. In the same
    // way 77 becomes a NAC request, not a spell of three episodes. Callers rely on there being no
    // unreadable line below n = 40.
    if (n % 41 == 40) {
      lines.push_back(R"({"Group":"APC","Spell":)");
    } else if (n % 11 == 0) {
      lines.push_back(NacRequest(id, n % 2 ? "D1" : "D3"));
    } else if (n % 7 == 0) {
      lines.push_back(ApcRequest(
          id, {ApcEpisode("E1", id, "D1"), ApcEpisode("E2", id, "D3"), ApcEpisode("E3", id, "D9", "55")}));
    } else {
      // Two independent cycles combine here: n = 3 gives XX with age 70, n = 5 gives D2 with age
      // 999, and n = 15 gives both XX and 999. The spell id contains n, which ties a response to
      // its place in the input.
      lines.push_back(ApcRequest(id, {ApcEpisode("E1", id, n % 3 ? "D2" : "XX", n % 5 ? "70" : "999")}));
    }
  }
  return lines;
}

// The last line gets its line feed too, so a joined text can be followed directly by further
// lines.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Runs the krv-group program on generated input and compares its output with answers computed in
// this process from the same table directory. GoogleTest builds a new fixture for each test, so
// tests share no files through these members.
class KrvGroupJsonlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tables must be on disk before CS_Prepare is given their path. If preparing fails, the
    // fatal assertion in SetUp keeps the test body from running without expected answers.
    WriteTables(tables_, StandardTables());
    // The same tables in this process, to learn the plug-in's own answers.
    ASSERT_TRUE(CS_Prepare(tables_.path().c_str())) << CS_LastPrepareMessage();
  }

  // Returns the full path, ready to be used as a program argument. The name is appended as it is,
  // so path() has to end with a separator.
  std::string Write(const std::string& name, const std::string& text) {
    scratch_.WriteRaw(name, text);
    return scratch_.path() + name;
  }

  // Unreadable requests are asked for as well, so entry i belongs to request i and the list can be
  // compared directly with the output lines. Blank lines must not be passed in, since the program
  // gives them no answer.
  std::vector<std::string> Expected(const std::vector<std::string>& requests) {
    std::vector<std::string> responses;
    for (const std::string& request : requests) responses.push_back(DirectResponse(request));
    return responses;
  }

  TableDirectory tables_;
  // Inputs and results are kept apart from the tables, so that files written by a test do not end
  // up in the directory given as --tables.
  TableDirectory scratch_;
};

TEST_F(KrvGroupJsonlTest, ManyThreadsKeepInputOrder) {
  const std::vector<std::string> requests = MixedRequests(400);
  const std::vector<std::string> expected = Expected(requests);
  // Blank lines between the requests are skipped, not answered.
  std::string input;
  // After requests 0, 50, 100 up to 350 come an empty line and one of two spaces. These 16 extra
  // lines must leave the output at exactly 400 responses.
  for (size_t i = 0; i < requests.size(); ++i) input += requests[i] + (i % 50 == 0 ? "\n\n  \n" : "\n");
  const std::string path = Write("many.jsonl", input);

  for (const char* threads : {"8", "3", "1"}) {
    GroupRun run = RunKrvGroup({"--tables", tables_.path(), "--threads", threads, "-q", path});
    ASSERT_EQ(run.exitStatus, 0) << "threads " << threads << ": " << run.err;
    EXPECT_EQ(Lines(run.out), expected) << "threads " << threads;
  }
  // The same from standard input.
  GroupRun run = RunKrvGroup({"--tables", tables_.path(), "--threads", "8", "-q"}, input);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(Lines(run.out), expected) << "standard input";
}

TEST_F(KrvGroupJsonlTest, ResponseLargerThanTheFirstBufferIsComplete) {
  const std::string request = LargeSpell(300);
  const std::string expected = DirectResponse(request);
  // Guards the test itself: if the response were 16384 bytes or less, the comparison below could
  // pass without showing what it is meant to show.
  ASSERT_GT(expected.size(), 4 * 4096u) << "the spell must outgrow the first buffer";

  // The large request comes after a small one and is then repeated, so growth is checked both from
  // a small case and right after another large one.
  GroupRun run = RunKrvGroup({"--tables", tables_.path(), "-q", "--threads", "2"},
                             JoinLines({ApcRequest("A", {ApcEpisode("E1", "A", "D1")}), request, request}));
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  // Must stop the test on failure, because the next lines index up to lines[2].
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], expected);
  EXPECT_EQ(lines[2], expected);
}

// A response of L bytes is answered with L + 1 when it fits with its
// terminator and with L when it does not, so a buffer of L or L + 1 bytes
// returns the same count either way: both must end with the whole response.
TEST_F(KrvGroupJsonlTest, EveryFirstBufferSizeAroundTheResponseLengthGivesTheWholeResponse) {
  const std::string request =
      ApcRequest("EDGE", {ApcEpisode("E1", "EDGE", "D1"), ApcEpisode("E2", "EDGE", "D3")});
  const std::string expected = DirectResponse(request);
  const size_t length = expected.size();
  // Keeps the list below meaningful: length - 2 is then at least 259, so 256 is clearly too small
  // and the subtractions cannot wrap around.
  ASSERT_GT(length, 260u);
  // For a response of 1000 bytes the sizes are 256, 998, 999, 1000, 1001, 1002 and 2000. At 1000
  // and at 1001 the returned count equals the buffer size, yet only 1001 has room for the
  // terminator.
  const size_t sizes[] = {256, length - 2, length - 1, length, length + 1, length + 2, 2 * length};
  for (size_t size : sizes) {
    GroupRun run = RunKrvGroup({"--tables", tables_.path(), "-q", "--buffer-size", std::to_string(size)},
                               JoinLines({request, request}));
    ASSERT_EQ(run.exitStatus, 0) << "buffer " << size << ": " << run.err;
    // The raw bytes are compared, not split lines, so a stray terminator or a lacking final line
    // feed would also fail.
    EXPECT_EQ(run.out, expected + "\n" + expected + "\n") << "first buffer of " << size << " bytes";
  }
}

TEST_F(KrvGroupJsonlTest, UnreadableLinesAreAnsweredWithBracesAndReportedByFileAndLine) {
  const std::string good = ApcRequest("S1", {ApcEpisode("E1", "S1", "D1")});
  const std::string path = Write("cases.jsonl", good + "\n" +                  // 1
                                                    "{\"Group\":\"APC\",\n" +  // 2: cut short
                                                    "\n" +                     // 3: blank
                                                    "[1,2]\n" +                // 4: not an object
                                                    "   \t\n" +                // 5: blank
                                                    good + "\n" +              // 6
                                                    "{\"Spell\":{}}\n");       // 7: no Group
  GroupRun run = RunKrvGroup({"--tables", tables_.path(), path});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::string response = DirectResponse(good);
  // Seven input lines give five answers: the two blank ones give none, and the three unreadable
  // ones keep their place with braces.
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{response, "{}", "{}", response, "{}"}));
  for (const char* line : {":2:", ":4:", ":7:"}) {
    EXPECT_NE(run.err.find(path + line + " warning"), std::string::npos) << "line " << line << "\n"
                                                                         << run.err;
  }
  for (const char* line : {":1:", ":3:", ":5:", ":6:"}) {
    EXPECT_EQ(run.err.find(path + line), std::string::npos) << "line " << line << "\n" << run.err;
  }
}

TEST_F(KrvGroupJsonlTest, CrLfLineEndsAndAMissingFinalLineFeedAreAccepted) {
  const std::string first = ApcRequest("S1", {ApcEpisode("E1", "S1", "D1")});
  const std::string second = NacRequest("C1", "D3");
  // The middle \r\n is a blank line that holds only a carriage return. It must be skipped, so two
  // responses are expected.
  GroupRun run = RunKrvGroup({"--tables", tables_.path(), "-q"}, first + "\r\n\r\n" + second);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(Lines(run.out), Expected({first, second}));
}

TEST_F(KrvGroupJsonlTest, SeveralInputsAreAnsweredOneAfterTheOther) {
  const std::vector<std::string> requests = MixedRequests(30);
  const std::vector<std::string> a(requests.begin(), requests.begin() + 10);
  const std::vector<std::string> b(requests.begin() + 10, requests.begin() + 20);
  const std::vector<std::string> c(requests.begin() + 20, requests.end());
  const std::string aPath = Write("a.jsonl", JoinLines(a));
  const std::string cPath = Write("c.jsonl", JoinLines(c));
  // Requests 0 to 9 come from the first file, 10 to 19 from standard input at the "-", and 20 to
  // 29 from the last file. The answers must follow the order of the arguments.
  GroupRun run = RunKrvGroup({"--tables", tables_.path(), "-q", "-j", "4", aPath, "-", cPath}, JoinLines(b));
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(Lines(run.out), Expected(requests));
}

TEST_F(KrvGroupJsonlTest, MalformedLinesOnStandardInputAreReportedAsStdin) {
  // The leading blank line gets no answer but is still counted, so the bad line is number 2.
  GroupRun run = RunKrvGroup({"--tables", tables_.path()}, "\nnot json\n");
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, "{}\n");
  EXPECT_NE(run.err.find("<stdin>:2: warning"), std::string::npos) << run.err;
}

TEST_F(KrvGroupJsonlTest, OutputFileHoldsTheResponses) {
  const std::vector<std::string> requests = MixedRequests(20);
  const std::string output = scratch_.path() + "out.jsonl";
  // Puts old content in the output file first. If the program appended instead of replacing, the
  // extra line would break the comparison below.
  Write("out.jsonl", "an older result\n");
  GroupRun run =
      RunKrvGroup({"--tables", tables_.path(), "-q", "-o", output, Write("in.jsonl", JoinLines(requests))});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Lines(ReadFile(output)), Expected(requests));
}

TEST_F(KrvGroupJsonlTest, SummaryCountsTheCases) {
  const std::string clean = ApcRequest("S1", {ApcEpisode("E1", "S1", "D1")});
  const std::string input = JoinLines({clean, clean, ApcRequest("S2", {ApcEpisode("E1", "S2", "D1", "99")}),
                                       "{oops", NacRequest("C1", "D1")});
  const std::string summaryPath = scratch_.path() + "summary.json";
  GroupRun run = RunKrvGroup({"--tables", tables_.path(), "--summary", summaryPath}, input);
  ASSERT_EQ(run.exitStatus, 0) << run.err;

  rapidjson::Document summary;
  const std::string text = ReadFile(summaryPath);
  summary.Parse(text.c_str());
  ASSERT_FALSE(summary.HasParseError()) << text;
  ASSERT_TRUE(summary.IsObject()) << text;
  // The APC root succeeds even when an episode fails; the failure shows as
  // an error and in the episode.
  const std::pair<const char*, uint64_t> counts[] = {
      {"CasesRead", 5}, {"Grouped", 4}, {"Successful", 4}, {"WithErrors", 1}, {"Malformed", 1}};
  for (const auto& [name, count] : counts) {
    // Presence and type are asserted first, because RapidJSON's operator[] and GetUint64 require
    // them.
    ASSERT_TRUE(summary.HasMember(name) && summary[name].IsUint64()) << name << " in " << text;
    EXPECT_EQ(summary[name].GetUint64(), count) << name << " in " << text;
  }
  rapidjson::Document expectedLists;
  expectedLists.Parse(
      R"({"Errors":[{"Field":"Age","Message":"is invalid","Count":1}],)"
      R"("DominantServiceLines":[{"DominantServiceLine":"OUT_A","Count":2},)"
      R"({"DominantServiceLine":"","Count":1},{"DominantServiceLine":"NCB_OUT_A","Count":1}]})");
  for (const char* list : {"Errors", "DominantServiceLines"}) {
    ASSERT_TRUE(summary.HasMember(list)) << list << " in " << text;
    // RapidJSON compares arrays element by element but objects without regard to member order. The
    // order of the entries is therefore part of what is checked, here the count of 2 before those
    // of 1. The service line counts add up to the 4 grouped cases.
    EXPECT_TRUE(summary[list] == expectedLists[list]) << list << " in " << text;
  }

  // The same report for people on standard error.
  bool countedOnStderr = false;
  for (const std::string& line : Lines(run.err)) {
    // The space before the 5 keeps a total such as 15 from passing.
    if (line.find("cases read") != std::string::npos) countedOnStderr = line.ends_with(" 5");
  }
  EXPECT_TRUE(countedOnStderr) << run.err;
  EXPECT_NE(run.err.find("Age is invalid"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("OUT_A"), std::string::npos) << run.err;
}

// Responses are counted whenever a summary is wanted: --quiet drops only the
// report on standard error, not the file of --summary. (Without either,
// the counting is skipped; the responses are the same.)
TEST_F(KrvGroupJsonlTest, QuietStillCountsForTheSummaryFile) {
  const std::vector<std::string> requests = MixedRequests(60);
  const std::string input = JoinLines(requests);
  const std::string loud = scratch_.path() + "loud.json", quiet = scratch_.path() + "quiet.json";
  const GroupRun counted = RunKrvGroup({"--tables", tables_.path(), "--summary", loud}, input);
  const GroupRun silent = RunKrvGroup({"--tables", tables_.path(), "-q", "--summary", quiet}, input);
  // This run has no summary at all and another thread count, and serves as the baseline for both
  // output and messages.
  const GroupRun bare = RunKrvGroup({"--tables", tables_.path(), "-q", "--threads", "3"}, input);
  ASSERT_EQ(counted.exitStatus, 0) << counted.err;
  ASSERT_EQ(silent.exitStatus, 0) << silent.err;
  ASSERT_EQ(bare.exitStatus, 0) << bare.err;
  EXPECT_EQ(Lines(counted.out), Expected(requests));
  EXPECT_EQ(silent.out, counted.out);
  EXPECT_EQ(bare.out, counted.out);
  // Quiet: the warnings of the malformed lines, no report.
  EXPECT_EQ(silent.err, bare.err);
  EXPECT_EQ(silent.err.find("cases read"), std::string::npos) << silent.err;
  // The same counts, elapsed time aside.
  rapidjson::Document loudCounts, quietCounts;
  // Pairs each file with the document it fills, through a pointer, so that both get the same
  // clean-up and can be compared after the loop.
  for (auto [path, summary] : {std::pair{loud, &loudCounts}, std::pair{quiet, &quietCounts}}) {
    const std::string text = ReadFile(path);
    summary->Parse(text.c_str());
    ASSERT_TRUE(summary->IsObject()) << text;
    // Timings differ from run to run and would make equal counts look unequal.
    summary->RemoveMember("ElapsedSeconds");
    summary->RemoveMember("CasesPerSecond");
  }
  ASSERT_TRUE(loudCounts.HasMember("Grouped") && loudCounts["Grouped"].IsUint64());
  // Of the 60 requests only n = 40 is cut short, so the bound has some slack. It rules out two
  // summaries that agree merely because both are nearly empty.
  EXPECT_GT(loudCounts["Grouped"].GetUint64(), 50u);
  EXPECT_TRUE(loudCounts == quietCounts) << ReadFile(loud) << "\n" << ReadFile(quiet);
}

TEST_F(KrvGroupJsonlTest, QuietLeavesStandardErrorEmpty) {
  // The request has to be readable, since --quiet still lets the warnings about malformed lines
  // through.
  GroupRun run = RunKrvGroup({"--tables", tables_.path(), "--quiet"},
                             JoinLines({ApcRequest("S1", {ApcEpisode("E1", "S1", "D1")})}));
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Lines(run.out).size(), 1u);
}

}  // namespace
}  // namespace krv::testing
