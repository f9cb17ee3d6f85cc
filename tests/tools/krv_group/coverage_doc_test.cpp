// The coverage examples of docs/tables.md, the reference for table authors:
// each example's set built on the base set, its requests written to a file,
// and krv-group coverage's report exactly as the document shows it.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "group_run.h"
#include "support/doc_examples.h"
#include "support/table_fixture.h"

namespace krv::testing {
namespace {

TEST(CoverageDocTest, CoverageExamplesReportAsStated) {
  const DocExamples examples = ReadDocExamples(KRV_TABLES_DOC);
  for (const std::string& problem : examples.problems) ADD_FAILURE() << problem;
  bool anyCounted = false;
  for (const DocExample& example : examples.examples) {
    if (!example.hasCoverage) continue;
    SCOPED_TRACE("example " + example.name + " (docs/tables.md:" + std::to_string(example.line) + ")");
    TableDirectory tables, scratch;
    for (const auto& [file, text] : ExampleTableSet(examples, example)) tables.Write(file + ".enc", text);
    {
      std::ofstream out(scratch.path() + "cases.jsonl");
      for (const std::string& request : example.requests) out << request << "\n";
    }
    for (const char* threads : {"1", "3"}) {
      GroupRun run = RunKrvGroup({"coverage", "--tables", tables.path(), "-q", "-j", threads,
                                  scratch.path() + "cases.jsonl"});
      EXPECT_EQ(run.exitStatus, 0) << run.err;
      EXPECT_EQ(run.out, example.coverageOutput) << "threads " << threads;
    }
    anyCounted = true;
  }
  EXPECT_TRUE(anyCounted) << "no coverage example was found";
}

}  // namespace
}  // namespace krv::testing
