// Requests whose answer is huge or whose items are many: a response longer
// than the 32-bit count can say gets the internal-error answer instead of a
// wrapped count, and the work grows in proportion to the request.

#include <gtest/gtest.h>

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

}  // namespace
