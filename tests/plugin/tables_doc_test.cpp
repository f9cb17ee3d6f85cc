// The worked examples of docs/tables.md, the reference for table authors,
// grouped through the exported functions: each example's rows on top of the
// base set, each of its requests, and the response that the text states.
// A reader who copies an example gets what the document says.

#include <gtest/gtest.h>

#include <string>

#include "plugin_client.h"
#include "processor_krv.h"
#include "support/doc_examples.h"
#include "support/table_fixture.h"

namespace krv::testing {
namespace {

const DocExamples& Examples() {
  static const DocExamples examples = ReadDocExamples(KRV_TABLES_DOC);
  return examples;
}

std::string Where(const DocExample& example) {
  return "example " + example.name + " (docs/tables.md:" + std::to_string(example.line) + ")";
}

void WriteExampleTables(const TableDirectory& directory, const DocExample& example) {
  for (const auto& [file, text] : ExampleTableSet(Examples(), example)) directory.Write(file + ".enc", text);
}

TEST(TablesDocTest, EveryBlockIsUnderstood) {
  for (const std::string& problem : Examples().problems) ADD_FAILURE() << problem;
}

TEST(TablesDocTest, EveryExampleGroupsAsStated) {
  bool anyGrouped = false;
  for (const DocExample& example : Examples().examples) {
    if (example.requests.empty()) continue;
    SCOPED_TRACE(Where(example));
    anyGrouped = true;
    TableDirectory directory;
    WriteExampleTables(directory, example);
    if (!CS_Prepare(directory.path().c_str())) {
      ADD_FAILURE() << "the example's set does not prepare:\n" << CS_LastPrepareMessage();
      continue;
    }
    for (size_t i = 0; i < example.requests.size() && i < example.responses.size(); ++i) {
      EXPECT_EQ(Process(example.requests[i]), example.responses[i]) << "request " << i + 1 << ": "
                                                                    << example.requests[i];
    }
  }
  EXPECT_TRUE(anyGrouped) << "no example with a request was found";
}

TEST(TablesDocTest, EveryRefusedSetIsRefusedAsStated) {
  for (const DocExample& example : Examples().examples) {
    if (!example.refused) continue;
    SCOPED_TRACE(Where(example));
    TableDirectory directory;
    WriteExampleTables(directory, example);
    EXPECT_FALSE(CS_Prepare(directory.path().c_str()));
    EXPECT_EQ(std::string(CS_LastPrepareMessage()), example.refusal);
  }
}

// The document promises a worked example of every condition kind: each type
// text stands in the rows of an example that is grouped.
TEST(TablesDocTest, EveryConditionKindHasAWorkedExample) {
  const char* kinds[] = {"DataItemInList",    "NestedDataItemInList", "DGVPInList",
                         "NestedDGVPInList",  "True",                 "SumListValues",
                         "SumDistinctValues", "RelDataItemInList",    "AllDataItemInList",
                         "NextDataItemInList"};
  for (const char* kind : kinds) {
    const std::string cell = std::string(",") + kind + ",";
    bool found = false;
    for (const DocExample& example : Examples().examples) {
      auto rules = example.files.find("RuleDefs.csv");
      found = found || (!example.requests.empty() && rules != example.files.end() &&
                        rules->second.find(cell) != std::string::npos);
    }
    EXPECT_TRUE(found) << "no grouped example defines a rule of kind " << kind;
  }
}

}  // namespace
}  // namespace krv::testing
