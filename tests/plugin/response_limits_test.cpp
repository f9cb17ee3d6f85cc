// Requests whose answer is huge or whose items are many: a response longer
// than the 32-bit count can say gets the internal-error answer instead of a
// wrapped count, and the work grows in proportion to the request.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "plugin_client.h"
#include "processor_krv.h"
#include "support/table_fixture.h"

namespace {

using krv::testing::Process;

class ResponseLimitsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new krv::testing::TableDirectory;
    krv::testing::WriteTables(*dir_, krv::testing::StandardTables());
    ASSERT_TRUE(CS_Prepare(dir_->path().c_str()));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static krv::testing::TableDirectory* dir_;
};

krv::testing::TableDirectory* ResponseLimitsTest::dir_ = nullptr;

std::string ApcRequest(const std::string& id, const std::string& extraEpisodeItems) {
  return R"({"Group":"APC","Spell":{"Id":"S","Episodes":[{"Id":")" + id +
         R"(","SpellId":"S","PROCODET":"X","Age":"40","SEX":"1","CLASSPAT":"1","ADMIMETH":"11",)"
         R"("MAINSPEF":"300","TRETSPEF":"300","Diagnosis":["D1"],"Procedure":["P1"]}]},)"
         R"("ExtraEpisodeItems":[)" + extraEpisodeItems + "]}";
}

std::string Names(const std::string& name, size_t times) {
  std::string names;
  for (size_t i = 0; i < times; ++i) names += (i ? ",\"" : "\"") + name + "\"";
  return names;
}

// A 1 MiB episode "Id" echoed 4,096 times: 4,294,996,000 bytes and more, beyond
// what L + 1 in 32 bits can say. The answer is the internal-error response,
// whole, and the next request is answered as ever.
TEST_F(ResponseLimitsTest, ResponseLongerThanItsCountGetsTheInternalError) {
  const std::string after = Process(ApcRequest("E1", ""));
  const std::string id(1u << 20, 'a');
  const std::string request = ApcRequest(id, Names("Id", 4096));
  std::vector<char> buffer(4u << 20, '#');
  const uint32_t n = CS_Process(0, request.c_str(), buffer.data(), static_cast<int32_t>(buffer.size()));
  const std::string expected =
      R"({"Success":true,"Errors":[{"Field":"PLUGIN","Message":"Internal grouping processor error",)"
      R"("Value":"","Index":"","Section":"episode"}],"Episodes":[{"Id":")" + id + R"(","Success":true}]})";
  EXPECT_EQ(n, expected.size() + 1);
  EXPECT_TRUE(std::string(buffer.data(), n - 1) == expected) << std::string(buffer.data(), 300);
  EXPECT_EQ(buffer[n - 1], '\0');

  // Into a small buffer the same answer, cut, with its full length.
  std::vector<char> small(4096, '#');
  EXPECT_EQ(CS_Process(0, request.c_str(), small.data(), 4096), expected.size());
  EXPECT_EQ(std::string(small.data()), expected.substr(0, 4095));

  // Below the limit, beyond 2^31, the echo keeps its true count (the length,
  // as the buffer is smaller).
  const std::string fitting = ApcRequest(id, Names("Id", 4000));
  const std::string fittingSmall = ApcRequest("a", Names("Id", 4000));
  const uint32_t length = CS_Process(0, fitting.c_str(), small.data(), 4096);
  EXPECT_EQ(length, Process(fittingSmall).size() + 4001 * (id.size() - 1));

  EXPECT_EQ(Process(ApcRequest("E1", "")), after);
}

// The shortest of a few runs of CS_Process on `request`, in seconds.
// The processor time of this thread: unlike wall-clock time it does not grow
// when other processes take the cores, so the ratio below holds on a loaded
// machine (the test runs beside the rest of the suite).
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double FastestRun(const std::string& request, int runs) {
  std::vector<char> buffer(1u << 20);
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double start = ThreadCpuSeconds();
    const uint32_t n = CS_Process(0, request.c_str(), buffer.data(), static_cast<int32_t>(buffer.size()));
    const double took = ThreadCpuSeconds() - start;
    EXPECT_GT(n, 3u) << request.substr(0, 200);  // answered, and not as malformed
    best = std::min(best, took);
  }
  return best;
}

std::string Items(const std::string& prefix, size_t count, const std::string& value) {
  std::string items;
  for (size_t i = 0; i < count; ++i) items += ",\"" + prefix + std::to_string(i) + "\":" + value;
  return items;
}

// Requests with many distinct item names, or many names asked of many
// episodes, cost time in proportion to their size: 100 times the names take
// under 2,000 times as long. Linear work takes 100 to 300 times (caches and
// allocation weigh more at the larger size); work that grows with the square
// of the size took 7,500 to 14,000 times. A ratio within one run, so the speed
// of the machine does not matter.
TEST_F(ResponseLimitsTest, ManyItemNamesCostTimeInProportion) {
  const std::string episodeStart =
      R"({"Id":"E1","SpellId":"S","PROCODET":"X","Age":"40","SEX":"1","CLASSPAT":"1","ADMIMETH":"11",)"
      R"("MAINSPEF":"300","TRETSPEF":"300","Diagnosis":["D1"],"Procedure":["P1"])";
  struct Case {
    std::string name;
    std::function<std::string(size_t)> request;
  };
  const Case cases[] = {
      {"episode items",
       [&](size_t n) {
         return R"({"Group":"APC","Spell":{"Id":"S","Episodes":[)" + episodeStart + Items("I", n, "\"v\"") + "}]}}";
       }},
      {"episode lists",
       [&](size_t n) {
         return R"({"Group":"APC","Spell":{"Id":"S","Episodes":[)" + episodeStart + Items("L", n, "[\"v\"]") + "}]}}";
       }},
      {"spell items",
       [&](size_t n) {
         return R"({"Group":"APC","Spell":{"Id":"S")" + Items("S", n, "\"v\"") + R"(,"Episodes":[)" + episodeStart +
                "}]}}";
       }},
      {"names asked of many episodes",
       [&](size_t n) {
         std::string episodes = episodeStart + "}";
         for (size_t i = 1; i < n / 20; ++i) episodes += R"(,{"Id":"E","SpellId":"S"})";
         std::string names = "\"Id\"";
         for (size_t i = 0; i < n; ++i) names += i % 2 ? ",\"DGVP\"" : ",\"N\"";
         return R"({"Group":"APC","Spell":{"Id":"S","Episodes":[)" + episodes + R"(]},"ExtraEpisodeItems":[)" + names +
                "]}";
       }},
  };
  for (const Case& c : cases) {
    const std::string small = c.request(1000);
    const std::string large = c.request(100000);
    const double smallTime = FastestRun(small, 9);
    const double largeTime = FastestRun(large, 3);
    std::printf("%s: 1,000 names %.6f s, 100,000 names %.6f s, ratio %.0f\n", c.name.c_str(), smallTime, largeTime,
                largeTime / smallTime);
    EXPECT_LT(largeTime, 2000 * smallTime)
        << c.name << ": 1,000 names " << smallTime << " s, 100,000 names " << largeTime << " s";
  }
}

}  // namespace
