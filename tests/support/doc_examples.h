#ifndef KRV_TESTS_SUPPORT_DOC_EXAMPLES_H_
#define KRV_TESTS_SUPPORT_DOC_EXAMPLES_H_

#include <map>
#include <set>
#include <string>
#include <vector>

namespace krv::testing {

// The worked examples of a Markdown document (docs/tables.md), read from its
// fenced blocks so that the text a reader sees is the fixture a test runs.
//
// A block belongs to an example when its info string names one:
//
//   ```csv example=NAME file=Lists.csv        rows of a table source, added
//                                             after the base set's rows
//   ```csv example=NAME file=Lists.csv whole  the whole file, in place of the
//                                             base set's
//   ```json example=NAME request              one request per line
//   ```json example=NAME response             the answer to the request on the
//                                             same line of the request blocks
//   ```text example=NAME check exit=N         what `krv-tables check` prints for
//                                             the example's set, and its status
//   ```text example=NAME refused              the set does not prepare, and this is
//                                             the plug-in's message saying why
//
// The example named "base" is the base set: every other example starts from
// it, and a file that it does not give is empty. In a block, "␍" stands for a
// carriage return; the flag "unterminated" drops the line feed after the
// block's last line. Every csv or json block must belong to an example, so
// that no table rows or request can appear in the text unchecked.
struct DocExample {
  std::string name;
  int line = 0;                              // of its first block, 1-based
  std::map<std::string, std::string> files;  // source file name -> rows as given
  std::set<std::string> wholeFiles;
  std::vector<std::string> requests;   // one per line, in order
  std::vector<std::string> responses;  // the expected answers, in the same order
  bool refused = false;
  std::string refusal;  // the expected CS_LastPrepareMessage
  bool hasCheck = false;
  std::string checkOutput;  // expected standard output of the check
  int checkStatus = 0;
  bool hasCoverage = false;
  std::string coverageOutput;  // expected report of krv-group coverage over the requests
};

struct DocExamples {
  DocExample base;
  std::vector<DocExample> examples;  // in the order of the document, without the base
  // What is wrong with the markup, by line ("tables.md:12: ..."); empty when
  // every block was understood.
  std::vector<std::string> problems;
};

// Reads the examples of the document at `path`; a document that cannot be
// read gives one problem.
DocExamples ReadDocExamples(const std::string& path);

// The six source files of `example`'s table set ("Lists.csv" -> plain text):
// the base set's rows followed by the example's, or the example's alone for
// a whole file.
std::map<std::string, std::string> ExampleTableSet(const DocExamples& examples, const DocExample& example);

}  // namespace krv::testing

#endif  // KRV_TESTS_SUPPORT_DOC_EXAMPLES_H_
