// Many threads grouping at once after one preparation must give exactly the
// responses of a single thread. Built under ThreadSanitizer in CI.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plugin_client.h"
#include "processor_krv.h"
#include "support/table_fixture.h"

namespace {

// Builds 41 requests. For i from 0 to 39, the diagnoses cycle every 5, the procedures every 4 and
// the mode every 3, so no combination comes back before i = 60. For example, i = 7 takes "D4" with
// the three procedures in APC mode.
std::vector<std::string> Requests() {
  std::vector<std::string> requests;
  const char* diagnoses[] = {R"("D1","D3")", R"("D2")", R"("D4")", R"("D9")", R"("","D1")"};
  const char* procedures[] = {R"("P1","S1")", R"("P2")", "", R"("P3","A1","S1")"};
  for (int i = 0; i < 40; ++i) {
    std::string episode = R"({"Id":"E)" + std::to_string(i) + R"(","SpellId":"S","PROCODET":"X","Age":"40","SEX":"1",)"
                          R"("CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"300","TRETSPEF":"300","ATTENDED":"5","REFSOURC":"05",)"
                          R"("Diagnosis":[)" + std::string(diagnoses[i % 5]) + R"(],"Procedure":[)" + procedures[i % 4] + "]}";
    const char* mode = i % 3 == 0 ? "NAC" : "APC";
    // The same episode stands twice in the spell, so a grouping handles more than one episode
    // without needing a second text.
    requests.push_back(R"({"Group":")" + std::string(mode) + R"(","Spell":{"Id":"S","Episodes":[)" + episode + "," +
                       episode + R"(]},"ExtraEpisodeItems":["DGVP","ServiceLine"]})");
  }
  // A request that cannot be parsed puts the refusal path beside the groupings in the same run.
  requests.push_back("not json");
  return requests;
}

TEST(ConcurrencyTest, ParallelResponsesEqualSerialOnes) {
  krv::testing::TableDirectory dir;
  krv::testing::WriteTables(dir, krv::testing::StandardTables());
  ASSERT_TRUE(CS_Prepare(dir.path().c_str()));
  const std::vector<std::string> requests = Requests();
  // The expected answers are taken on this one thread before another is started, so they are a
  // serial reference. The threads later only read these vectors.
  std::vector<std::string> expected;
  for (const std::string& request : requests) expected.push_back(krv::testing::Process(request));
  const std::string schema = krv::testing::Schema();

  // The threads count differences in an atomic instead of asserting, and the test checks the total
  // once they have been joined.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes it while earlier threads are
    // already running. The rest is shared by reference and outlives the threads, which are joined
    // below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (size_t i = 0; i < requests.size(); ++i) {
          // Each thread starts at another request, so different requests overlap in time: thread 3
          // begins at 21, and thread 6 at 42 % 41 = 1.
          size_t k = (i + t * 7) % requests.size();
          if (krv::testing::Process(requests[k]) != expected[k]) ++mismatches;
        }
        if (krv::testing::Schema() != schema) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Explanations beside groupings on other threads: each thread's answers are
// those of one thread alone, whichever export it calls.
TEST(ConcurrencyTest, ExplanationsBesideGroupingsEqualSerialOnes) {
  krv::testing::TableDirectory dir;
  krv::testing::WriteTables(dir, krv::testing::StandardTables());
  ASSERT_TRUE(CS_Prepare(dir.path().c_str()));
  std::vector<std::string> requests = Requests();
  // Only this request asks for the why-not rows, so that part of the explanation also runs beside
  // groupings.
  requests.push_back(R"({"Group":"APC","Spell":{"Episodes":[{"Id":"E","Diagnosis":["D1"]}]},"WhyNot":"all"})");
  std::vector<std::string> processed, explained;
  for (const std::string& request : requests) {
    processed.push_back(krv::testing::Process(request));
    explained.push_back(krv::testing::Explain(request));
  }

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        for (size_t i = 0; i < requests.size(); ++i) {
          size_t k = (i + t * 5) % requests.size();
          // Even threads explain and odd ones process, four of each, and each compares with the
          // serial answers of its own export.
          if (t % 2 == 0 ? krv::testing::Explain(requests[k]) != explained[k] : krv::testing::Process(requests[k]) != processed[k]) {
            ++mismatches;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
