// The `krv-tables check` example of docs/tables.md, the reference for table
// authors: its table set checked as plain sources in a folder "tables", with
// the output and exit status that the document states.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/doc_examples.h"
#include "support/table_fixture.h"
#include "tool_run.h"

namespace krv::testing {
namespace {

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(TablesDocCheckTest, CheckExamplesReportAsStated) {
  const DocExamples examples = ReadDocExamples(KRV_TABLES_DOC);
  for (const std::string& problem : examples.problems) ADD_FAILURE() << problem;
  bool anyChecked = false;
  for (const DocExample& example : examples.examples) {
    if (!example.hasCheck) continue;
    SCOPED_TRACE("example " + example.name + " (docs/tables.md:" + std::to_string(example.line) + ")");
    TableDirectory scratch;
    std::filesystem::create_directory(scratch.path() + "tables");
    for (const auto& [file, text] : ExampleTableSet(examples, example)) scratch.WriteRaw("tables/" + file, text);
    ToolRun run = RunTool({"check", scratch.path() + "tables", "--plain"});
    // The findings name the sources by the path given; the document shows it
    // from the folder that holds "tables".
    EXPECT_EQ(ReplaceAll(run.out, scratch.path(), ""), example.checkOutput) << run.Transcript();
    EXPECT_EQ(run.status, example.checkStatus) << run.Transcript();
    anyChecked = true;
  }
  EXPECT_TRUE(anyChecked) << "no check example was found";
}

}  // namespace
}  // namespace krv::testing
