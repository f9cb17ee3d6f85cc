// CS_Prepare while other threads group and read the schema: every answer a
// reader gets must be, byte for byte, the answer of one whole table set (never
// a mix, never freed memory), and a thread that prepares and then processes
// must see exactly what its own CS_Prepare left, failed loads and failed mode
// preparations included. Built under ThreadSanitizer in CI.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "plugin_client.h"
#include "processor_krv.h"
#include "support/table_fixture.h"

namespace {

using krv::testing::TableDirectory;

// The schema, asked for until it fits: a reload may change its length between
// the size query and the call.
std::string Schema() {
  std::vector<char> buffer(256);
  for (;;) {
    uint32_t n = CS_GetSchema(buffer.data(), static_cast<int32_t>(buffer.size()));
    if (n > 0 && n < buffer.size()) return std::string(buffer.data(), n - 1);
    buffer.resize(n + 2);
  }
}

const std::vector<std::string>& Requests() {
  static const std::vector<std::string> requests = {
      R"({"Group":"APC","Spell":{"Id":"S","Episodes":[{"Id":"E1","SpellId":"S","PROCODET":"X","Age":"40","SEX":"1",)"
      R"("CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"300","TRETSPEF":"300","Diagnosis":["D1","D9"],"Procedure":["P1","S1"]}]},)"
      R"("ExtraEpisodeItems":["DGVP"]})",
      R"({"Group":"NAC","Spell":{"Episodes":[{"Id":"E1","PROCODET":"X","Age":"40","SEX":"1","ATTENDED":"5",)"
      R"("REFSOURC":"05","MAINSPEF":"300","TRETSPEF":"300","Diagnosis":["D3"]}]}})",
      R"({"Group":"APC","Spell":{"Episodes":[{"Id":"E1","PROCODET":"X","Age":"70","SEX":"2","CLASSPAT":"1",)"
      R"("ADMIMETH":"21","MAINSPEF":"100","TRETSPEF":"100","Diagnosis":["D3"],"Procedure":["P2"]}]}})",
  };
  return requests;
}

// One table set as the processor sees it: what CS_Prepare returns, the
// message, every request's response and the schema, taken on one thread.
struct SetAnswers {
  bool prepared = false;
  std::string message;
  std::vector<std::string> responses;
  std::string schema;
};

SetAnswers PrepareAndAnswer(const TableDirectory& dir) {
  SetAnswers answers;
  answers.prepared = CS_Prepare(dir.path().c_str());
  answers.message = CS_LastPrepareMessage();
  for (const std::string& request : Requests()) answers.responses.push_back(krv::testing::Process(request));
  answers.schema = Schema();
  return answers;
}

// Four sets that answer differently: two good ones with other codes, one whose
// load fails (unprepared), one that loads but whose APC mode fails to prepare.
class ReloadFixture {
 public:
  ReloadFixture() {
    auto good = krv::testing::StandardTables();
    WriteTables(dirs_[0], good);
    auto other = good;
    other["ServiceLineToNPoC.csv.enc"] = "SL_A,NP_X\nSL_B,NP_Y\nSL_C,NP_Z\n";
    other["ValidationLists.csv.enc"] += "ICD,D9\n";
    WriteTables(dirs_[1], other);
    WriteTables(dirs_[2], good);
    dirs_[2].Remove("ServiceLineToNPoC.csv.enc");
    auto modeFails = good;
    std::string lists = good["Lists.csv.enc"];
    for (size_t at; (at = lists.find("KR_dom_sp,")) != std::string::npos;) {
      lists.erase(at, lists.find('\n', at) - at + 1);
    }
    modeFails["Lists.csv.enc"] = lists;
    WriteTables(dirs_[3], modeFails);
    // The good set first, so that the failing mode keeps known field lists.
    for (size_t i = 0; i < kSets; ++i) answers_[i] = PrepareAndAnswer(dirs_[i]);
  }

  static constexpr size_t kSets = 4;
  const TableDirectory& dir(size_t i) const { return dirs_[i]; }
  const SetAnswers& answers(size_t i) const { return answers_[i]; }

  // Whether `response` to request `r` is that of one of the sets.
  bool IsSomeSetsResponse(size_t r, const std::string& response) const {
    for (const SetAnswers& answers : answers_) {
      if (answers.responses[r] == response) return true;
    }
    return false;
  }
  bool IsSomeSetsSchema(const std::string& schema) const {
    for (const SetAnswers& answers : answers_) {
      if (answers.schema == schema) return true;
    }
    return false;
  }

 private:
  TableDirectory dirs_[kSets];
  SetAnswers answers_[kSets];
};

TEST(ReloadConcurrencyTest, TheSetsAnswerDifferently) {
  ReloadFixture fixture;
  EXPECT_TRUE(fixture.answers(0).prepared);
  EXPECT_TRUE(fixture.answers(1).prepared);
  EXPECT_FALSE(fixture.answers(2).prepared);
  EXPECT_FALSE(fixture.answers(3).prepared);
  EXPECT_NE(fixture.answers(0).responses[0], fixture.answers(1).responses[0]);
  EXPECT_NE(fixture.answers(0).responses[0], fixture.answers(3).responses[0]);
  EXPECT_NE(fixture.answers(2).responses[0], fixture.answers(3).responses[0]);
  EXPECT_NE(fixture.answers(0).schema, fixture.answers(2).schema);
  EXPECT_NE(fixture.answers(2).message.find("ServiceLineToNPoC"), std::string::npos);
  EXPECT_NE(fixture.answers(3).message.find("KR_dom_sp"), std::string::npos);
}

// Readers grouping and reading the schema without pause while the set under
// them is replaced; `reloads` runs on the calling thread meanwhile.
template <typename Reloads>
int ReadWhileReloading(const ReloadFixture& fixture, int readers, Reloads reloads) {
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < readers; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = static_cast<size_t>(t); !done.load(); ++i) {
        size_t r = i % Requests().size();
        const std::string response = krv::testing::Process(Requests()[r]);
        if (!fixture.IsSomeSetsResponse(r, response)) {
          ++wrong;
          ADD_FAILURE() << "request " << r << " got " << response;
        }
        if (i % 8 == 0) {
          const std::string schema = Schema();
          if (!fixture.IsSomeSetsSchema(schema)) {
            ++wrong;
            ADD_FAILURE() << "schema " << schema;
          }
        }
      }
    });
  }
  reloads();
  done = true;
  for (std::thread& thread : threads) thread.join();
  return wrong.load();
}

TEST(ReloadConcurrencyTest, OneReloaderSeesItsOwnSetWhileReadersSeeWholeSets) {
  ReloadFixture fixture;
  int mismatchesOfReloader = 0;
  int wrong = ReadWhileReloading(fixture, 4, [&] {
    // Every order of neighbours: good after failed load, failed mode after
    // good, failed load after failed mode, and so on.
    const size_t order[] = {1, 2, 3, 0, 3, 2, 1, 3, 1, 0, 2, 0};
    for (int round = 0; round < 4; ++round) {
      for (size_t set : order) {
        const SetAnswers seen = PrepareAndAnswer(fixture.dir(set));
        const SetAnswers& expected = fixture.answers(set);
        if (seen.prepared != expected.prepared || seen.message != expected.message ||
            seen.responses != expected.responses || seen.schema != expected.schema) {
          ++mismatchesOfReloader;
          ADD_FAILURE() << "after preparing set " << set << " in round " << round;
        }
      }
    }
  });
  EXPECT_EQ(mismatchesOfReloader, 0);
  EXPECT_EQ(wrong, 0);
}

TEST(ReloadConcurrencyTest, ConcurrentReloadsRunOneAfterTheOther) {
  ReloadFixture fixture;
  std::atomic<int> wrongResults{0};
  int wrong = ReadWhileReloading(fixture, 3, [&] {
    std::vector<std::thread> reloaders;
    for (size_t first = 0; first < 2; ++first) {
      reloaders.emplace_back([&, first] {
        for (int i = 0; i < 24; ++i) {
          const size_t set = (first + static_cast<size_t>(i)) % ReloadFixture::kSets;
          if (CS_Prepare(fixture.dir(set).path().c_str()) != fixture.answers(set).prepared) ++wrongResults;
        }
      });
    }
    for (std::thread& reloader : reloaders) reloader.join();
  });
  EXPECT_EQ(wrongResults.load(), 0);
  EXPECT_EQ(wrong, 0);
  // Whatever order the reloads took, the next one decides alone.
  for (size_t set = 0; set < ReloadFixture::kSets; ++set) {
    const SetAnswers seen = PrepareAndAnswer(fixture.dir(set));
    EXPECT_EQ(seen.responses, fixture.answers(set).responses) << "set " << set;
    EXPECT_EQ(seen.message, fixture.answers(set).message) << "set " << set;
  }
}

}  // namespace
