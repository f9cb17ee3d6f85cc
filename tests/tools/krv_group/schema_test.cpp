// krv-group schema: the plug-in's schema document, byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "group_run.h"
#include "processor_krv.h"
#include "support/table_fixture.h"
#include "util/json.h"

namespace krv::testing {
namespace {

// Compares what the schema command of krv-group prints with the document that CS_GetSchema returns
// in the test's own process. SetUp prepares a table set and fetches the reference text anew for
// each test, and the tool then runs on the same directory, so both sides describe the same tables.
// A directory lacking one table covers the failing run.
class KrvGroupSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTables(tables_, StandardTables());
    ASSERT_TRUE(CS_Prepare(tables_.path().c_str())) << CS_LastPrepareMessage();
    // Without a buffer the call returns the length without the terminator; the filling call counts
    // the terminator too. A document of 100 characters gives 100, then 101.
    schema_.resize(CS_GetSchema(nullptr, 0) + 1);
    ASSERT_EQ(CS_GetSchema(schema_.data(), static_cast<int32_t>(schema_.size())), schema_.size());
    schema_.pop_back();
  }

  TableDirectory tables_;
  std::string schema_;
};

TEST_F(KrvGroupSchemaTest, PrintsTheDocumentOfCsGetSchema) {
  ASSERT_NE(schema_.find("\"APC\""), std::string::npos) << "the fixture's schema lists the modes";
  GroupRun run = RunKrvGroup({"schema", "--tables", tables_.path()});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, schema_ + "\n");
}

TEST_F(KrvGroupSchemaTest, PrettyIsTheSameDocumentIndented) {
  TableDirectory scratch;
  const std::string output = scratch.path() + "schema.json";
  GroupRun run = RunKrvGroup({"schema", "--tables", tables_.path(), "--pretty", "-o", output});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::string pretty = ReadFile(output);
  // The parsed comparison below ignores whitespace, so only this line count shows that the output
  // was indented.
  EXPECT_GT(Lines(pretty).size(), 10u);
  rapidjson::Document expected;
  rapidjson::Document actual;
  expected.Parse(schema_.c_str());
  actual.Parse(pretty.c_str());
  ASSERT_FALSE(actual.HasParseError()) << pretty;
  EXPECT_TRUE(actual == expected);
}

TEST_F(KrvGroupSchemaTest, TablesThatCannotBePreparedExitOne) {
  TableDirectory broken;
  WriteTables(broken, StandardTables());
  broken.Remove("RuleDefs.csv.enc");
  GroupRun run = RunKrvGroup({"schema", "--tables", broken.path()});
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  EXPECT_NE(run.err.find("RuleDefs.csv.enc"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace krv::testing
