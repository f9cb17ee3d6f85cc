// What an explanation costs, against what it is asked: its time grows in
// proportion to the trigger rows, the why-not lines and the episodes (shown
// by ratios of thread CPU time over a sweep of sizes, never by wall clock),
// and its memory does not grow with the length of the answer, which goes
// straight into the host's buffer (shown in a child process under an
// address-space limit).

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "plugin_client.h"
#include "processor_krv.h"
#include "support/table_fixture.h"

namespace {

using krv::testing::TableDirectory;

// `rows` trigger rows under the one key "k", their trigger rules alternating
// (so each row is a group of its own), every entry rule failing: the walk
// tries every row, and every row gives a service line of its own.
std::map<std::string, std::string> ManyRowTables(int rows) {
  std::map<std::string, std::string> tables = krv::testing::StandardTables();
  tables["RuleDefs.csv.enc"] =
      "Name,Type,Item,First,Last,Threshold,List\n"
      "Always,True,,,,,\n"
      "AlsoAlways,True,,,,,\n"
      "IsCardiac,DataItemInList,Diagnosis,1,1,,Cardiac\n"
      "IsResp,DataItemInList,Diagnosis,1,20,,Resp\n";
  std::string triggers = "Mode,Variant,Key,Entry,ServiceLine,Unused,Trigger,Label\n";
  for (int i = 0; i < rows; ++i) {
    triggers += "APC,Default,k,IsResp,SL_" + std::to_string(i) + ",," + (i % 2 == 0 ? "Always" : "AlsoAlways") +
                ",row " + std::to_string(i) + "\n";
  }
  triggers += "APC,Default,m,IsCardiac,SL_A,,Always,cardiac\nNAC,Default,1,IsCardiac,SL_A,,Always,cardiac\n";
  tables["TriggerAndRulesToHrg.csv.enc"] = triggers;
  return tables;
}

std::string Episode(int index) {
  return R"({"Id":"E)" + std::to_string(index) +
         R"(","SpellId":"S","PROCODET":"X","Age":"40","SEX":"1","CLASSPAT":"1","ADMIMETH":"11",)"
         R"("MAINSPEF":"300","TRETSPEF":"300","Diagnosis":["D1","D2"],"Procedure":["P1"]})";
}

std::string Request(int episodes, const std::string& whyNot) {
  std::string request = R"({"Group":"APC","Spell":{"Id":"S","Episodes":[)";
  for (int i = 0; i < episodes; ++i) request += (i == 0 ? "" : ",") + Episode(i);
  return request + R"(]},"WhyNot":)" + whyNot + "}";
}

// The lines SL_0 .. SL_{n-1} as a WhyNot list.
std::string Lines(int n) {
  std::string list = "[";
  for (int i = 0; i < n; ++i) list += (i == 0 ? "\"SL_" : ",\"SL_") + std::to_string(i) + "\"";
  return list + "]";
}

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The least thread CPU time of a few explanations of `request` (the least is
// the one least disturbed by the rest of the machine).
double ExplainSeconds(const std::string& request, std::vector<char>& buffer) {
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    const double start = ThreadSeconds();
    const uint32_t n = CS_Explain(0, request.c_str(), buffer.data(), static_cast<int32_t>(buffer.size()));
    best = std::min(best, ThreadSeconds() - start);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, buffer.size()) << "the explanation did not fit the test's buffer";
  }
  return best;
}

// Four times the size must cost well under sixteen times the time (what a
// walk whose cost is the square of the size would take): linear work takes
// four, and the bound leaves room for a busy machine.
constexpr double kLargestRatio = 9.0;

struct Sweep {
  const char* name;
  int rows;                               // trigger rows of key "k"
  int episodes;
  std::string (*whyNot)(int rows, int episodes);
};

TEST(ExplainBoundsTest, TimeGrowsInProportionToRowsLinesAndEpisodes) {
  const Sweep sweeps[] = {
      {"trigger rows, \"all\"", 0, 1, [](int, int) { return std::string("\"all\""); }},
      {"trigger rows, every line named", 0, 1, [](int rows, int) { return Lines(rows); }},
      {"why-not lines over 200 rows", 200, 1, [](int lines, int) { return Lines(lines); }},
      {"episodes, \"all\" over 200 rows", 200, 0, [](int, int) { return std::string("\"all\""); }},
  };
  std::vector<char> buffer(size_t{64} << 20);
  for (const Sweep& sweep : sweeps) {
    double seconds[2] = {0, 0};
    const int sizes[2] = {1000, 4000};
    for (int i = 0; i < 2; ++i) {
      const int n = sizes[i];
      const int rows = sweep.rows != 0 ? sweep.rows : n;
      // Episodes are the swept size over fewer of them: each explains 200 rows.
      const int episodes = sweep.episodes != 0 ? sweep.episodes : n / 50;
      TableDirectory dir;
      krv::testing::WriteTables(dir, ManyRowTables(rows));
      ASSERT_TRUE(CS_Prepare(dir.path().c_str())) << CS_LastPrepareMessage();
      seconds[i] = ExplainSeconds(Request(episodes, sweep.whyNot(n, episodes)), buffer);
    }
    const double ratio = seconds[1] / std::max(seconds[0], 1e-6);
    std::printf("%s: %.4f s at 1000, %.4f s at 4000 (ratio %.2f)\n", sweep.name, seconds[0], seconds[1], ratio);
    EXPECT_LT(ratio, kLargestRatio) << sweep.name << ": " << seconds[0] << " s, then " << seconds[1] << " s";
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceCanBeLimited = false;  // the sanitizers reserve terabytes of it
#else
constexpr bool kAddressSpaceCanBeLimited = true;
#endif

// The process's address space now, in bytes.
long long AddressSpace() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::atoll(line.c_str() + 7) * 1024;
  }
  return -1;
}

// Run in the child: the exit status says which check failed (0 none).
int ExplainUnderLimit(const std::string& tables) {
  if (!CS_Prepare(tables.c_str())) return 10;
  // Each of these asks for an answer more than twice the memory left.
  std::string longId(500'000, 'x');
  std::string echo = R"({"Group":"APC","Spell":{"Id":")" + longId + R"(","Episodes":[)" + Episode(0) +
                     R"(]},"ExtraSpellItems":[)";
  for (int i = 0; i < 1100; ++i) echo += i == 0 ? "\"Id\"" : ",\"Id\"";
  echo += "]}";
  std::string manyLines = "[";
  for (int i = 0; i < 30'000; ++i) manyLines += i == 0 ? "\"SL_A\"" : ",\"SL_A\"";
  manyLines += "]";
  const std::string requests[] = {echo, Request(100, manyLines)};
  std::vector<char> process(1 << 16), explain(1 << 16);
  int check = 20;
  for (const std::string& request : requests) {
    const uint32_t processed = CS_Process(0, request.c_str(), process.data(), static_cast<int32_t>(process.size()));
    const uint32_t explained = CS_Explain(0, request.c_str(), explain.data(), static_cast<int32_t>(explain.size()));
    if (processed == 0 || explained == 0) return check + 1;
    // The explanation is larger than the memory left, and its count says so.
    if (explained <= (512U << 20)) return check + 2;
    // It begins with what CS_Process answered, as far as the buffer holds.
    const std::string head =
        "{\"Response\":" + std::string(process.data(), std::min<size_t>(processed, process.size()) - 1);
    const size_t shown = std::min(head.size(), explain.size() - 1);
    if (std::string(explain.data(), shown) != head.substr(0, shown)) return check + 3;
    if (explain.back() != '\0') return check + 4;
    check += 10;
  }
  return 0;
}

TEST(ExplainBoundsTest, MemoryDoesNotGrowWithTheAnswer) {
  if (!kAddressSpaceCanBeLimited) GTEST_SKIP() << "a sanitizer runtime cannot run under an address-space limit";
  TableDirectory dir;
  krv::testing::WriteTables(dir, ManyRowTables(4));
  // A first explanation in this process, so that what it maps once is in
  // the space measured.
  ASSERT_TRUE(CS_Prepare(dir.path().c_str()));
  ASSERT_FALSE(krv::testing::Explain(Request(1, "\"all\"")).empty());
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The answers are gigabytes long; what the child may take besides what it
    // holds now is 256 MiB.
    const rlimit limit{static_cast<rlim_t>(AddressSpace() + (256LL << 20)),
                       static_cast<rlim_t>(AddressSpace() + (256LL << 20))};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(9);
    _exit(ExplainUnderLimit(dir.path()));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed (see ExplainUnderLimit)";
}

}  // namespace
