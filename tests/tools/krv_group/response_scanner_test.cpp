// The summary's scan of response bytes against counting from a parsed
// document: the same counts for every response, whichever path the scan
// takes, and the scan itself taken for everything the plug-in writes.

#include "response_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "group_run.h"
#include "summary.h"
#include "support/table_fixture.h"
#include "synth_workload.h"

namespace krv::testing {
namespace {

using group::ResponseScanner;
using group::Summary;

// The counting that builds a whole document per response.
Summary FromDocument(std::string_view response) {
  Summary summary;
  rapidjson::Document document;
  document.Parse(response.data(), response.size());
  // A response that does not parse still counts, as malformed, so FromScan must reach the same
  // tally after the scan has given up on it.
  if (document.HasParseError()) {
    summary.AddMalformed();
  } else {
    summary.Add(document);
  }
  return summary;
}

// Hands over the raw bytes, so the result can be compared whether the scan settles the response or
// leaves it to the document.
Summary FromScan(std::string_view response) {
  Summary summary;
  summary.AddResponse(response);
  return summary;
}

// The counting from the one pass that the CSV routes make for their rows.
Summary FromReader(std::string_view response) {
  Summary summary;
  group::ResultReader reader;
  summary.Add(reader.Read(response));
  return summary;
}

// Equal counts alone cannot show which path was taken, since AddResponse also counts what Scan
// refuses. The return value tells them apart; the facts are thrown away.
bool Scanned(std::string_view response) {
  ResponseScanner scanner;
  ResponseScanner::Facts facts;
  return scanner.Scan(response, &facts);
}

// Every response counted alike alone, and all of them together by one
// Summary (whose scanner reuses its buffers from response to response).
void ExpectSameCounts(const std::vector<std::string>& responses, const std::string& label) {
  // One Summary takes all responses in turn, while the other merges a fresh Summary for each. A
  // text or count left over from an earlier response would show up as a difference between the
  // two.
  Summary scanned, parsed;
  for (size_t i = 0; i < responses.size(); ++i) {
    const std::string& response = responses[i];
    // An expectation, not an assertion: one refused response is reported with its one-based line,
    // and the remaining ones are still compared.
    EXPECT_TRUE(Scanned(response)) << label << " line " << i + 1 << " was not scanned: " << response;
    EXPECT_TRUE(FromScan(response) == FromDocument(response))
        << label << " line " << i + 1 << ": " << response << "\nscan: " << FromScan(response).Json(0)
        << "document: " << FromDocument(response).Json(0);
    EXPECT_TRUE(FromReader(response) == FromDocument(response))
        << label << " line " << i + 1 << ": " << response << "\nread: " << FromReader(response).Json(0);
    scanned.AddResponse(response);
    parsed.Merge(FromDocument(response));
  }
  EXPECT_TRUE(scanned == parsed) << label << "\nscan: " << scanned.Json(0) << "document: " << parsed.Json(0);
}

struct Case {
  const char* name;
  std::string response;
  bool scanned;  // whether the scan settles it, or leaves it to the document
};

// The rows with false are of two kinds: valid JSON that the scan leaves alone, such as 1.5 or deep
// nesting, and broken JSON, such as a trailing comma. Both must still give the document's counts.
// Where a name is repeated, the first member counts: Success false then true is a failure, and of
// F1 and F2 only F1 is tallied. The row with a NUL gives its length, 17, because the object takes
// 15 bytes and a plain C string would end there, losing the NUL and the x.
std::vector<Case> Cases() {
  // Forty arrays inside one another, 41 levels with the object around them. The brackets balance,
  // so it is the depth that makes the scan refuse, not a syntax error.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  return {
      {"grouped with errors", R"({"Success":false,"Errors":[{"Field":"Id","Message":"is blank","Value":"","Index":"","Section":"spell"}],"DominantServiceLine":"SL1","Episodes":[{"Success":true,"Errors":[{"Field":"Diagnosis","Message":"is invalid","Value":"X1","Index":"0"}]}]})", true},
      {"dominant of the first episode only", R"({"Success":true,"Episodes":[{"DominantServiceLine":"NSL1"},{"DominantServiceLine":"NSL2"}]})", true},
      {"escapes in the counted texts", R"({"Success":true,"Errors":[{"Field":"Dia\"g\\nosis\/","Message":"is \u00e9\u20ac\u0000\b\f\n\r\t"}],"DominantServiceLine":"SL\u0031","Episodes":[]})", true},
      {"escaped member names", R"({"Succ\u0065ss":true,"Episod\u0065s":[{"Err\u006frs":[{"Fi\u0065ld":"A","M\u0065ssage":"B"}]}]})", true},
      {"first Episodes not an array", R"({"Episodes":{},"Success":true,"Episodes":[]})", true},
      {"first member of each name counts", R"({"Success":false,"Success":true,"DominantServiceLine":"A","DominantServiceLine":"B","Errors":[{"Field":"F1","Field":"F2","Message":"M1","Message":"M2"}],"Errors":[{"Field":"X"}],"Episodes":[{"DominantServiceLine":"C"}],"Episodes":[1]})", true},
      {"shapes that are not texts", R"({"Success":1,"DominantServiceLine":null,"Errors":[{"Field":7,"Message":["x"]},"text",null,[],{}],"Episodes":[{"Errors":{"Field":"F"}},3]})", true},
      {"root's dominant not a text, the first episode's a text",
       R"({"DominantServiceLine":7,"Episodes":[{"DominantServiceLine":"SL1"}]})", true},
      {"first episode not an object", R"({"Episodes":[3,{"DominantServiceLine":"SL9"}]})", true},
      {"errors of a response without Episodes", R"({"Success":true,"Errors":[{"Field":"F","Message":"M"}],"DominantServiceLine":"X"})", true},
      {"empty object", "{}", true},
      {"root an array", "[]", true},
      {"root a text", R"("x")", true},
      {"root a number", "-12", true},
      {"empty Episodes", R"({"Episodes":[],"Success":true})", true},
      {"counted names deeper down", R"({"Episodes":[{"Sub":{"Errors":[{"Field":"no"}],"DominantServiceLine":"no"},"Episodes":[{"Errors":[{"Field":"no"}]}]}],"Other":{"Errors":[{"Field":"no"}],"Episodes":[]}})", true},
      {"white space everywhere", " \r\n\t{ \"Episodes\" : [ { \"Errors\" : [ { \"Field\" : \"F\" , \"Message\" : \"M\" } ] } ] , \"Success\" : true } \n", true},
      {"numbers and literals skipped", R"({"A":0,"B":-0,"C":123456789012345678,"D":[true,false,null],"Episodes":[]})", true},
      {"fraction", R"({"Episodes":[],"A":1.5})", false},
      {"exponent", R"({"Episodes":[],"A":1e400})", false},
      {"integer of many digits", R"({"Episodes":[],"A":1234567890123456789012})", false},
      {"surrogate pair", R"({"Episodes":[{"DominantServiceLine":"\ud83d\ude00"}]})", false},
      {"lone surrogate", R"({"Episodes":[{"DominantServiceLine":"\udc00"}]})", false},
      {"deep nesting", R"({"Episodes":[],"A":)" + deep + "}", false},
      {"truncated", R"({"Episodes":[{"Errors":[{"Field":"F")", false},
      {"trailing text", R"({"Episodes":[]} x)", false},
      {"two roots", "{}{}", false},
      {"NUL after the root", std::string("{\"Episodes\":[]}\0x", 17), false},
      {"raw control byte in a text", "{\"Episodes\":[],\"A\":\"a\tb\"}", false},
      {"unknown escape", R"({"Episodes":[],"A":"\x"})", false},
      {"short unicode escape", R"({"Episodes":[],"A":"\u12"})", false},
      {"leading zero", R"({"Episodes":[],"A":01})", false},
      {"missing comma", R"({"Episodes":[] "A":1})", false},
      {"trailing comma", R"({"Episodes":[],})", false},
      {"bare word", R"({"Episodes":[],"A":tru})", false},
      {"empty", "", false},
      {"braces of the malformed answer", "{}", true},
  };
}

TEST(ResponseScannerTest, CountsEqualThoseOfTheDocumentForEveryShape) {
  for (const Case& c : Cases()) {
    // The path is checked apart from the counts: a scan that began to refuse a simple shape would
    // still count correctly through the document, and only this line would notice.
    EXPECT_EQ(Scanned(c.response), c.scanned) << c.name;
    EXPECT_TRUE(FromScan(c.response) == FromDocument(c.response))
        << c.name << "\nscan: " << FromScan(c.response).Json(0) << "document: " << FromDocument(c.response).Json(0);
    // The reader has to agree on the refused shapes too, so no row is exempt here.
    EXPECT_TRUE(FromReader(c.response) == FromDocument(c.response))
        << c.name << "\nread: " << FromReader(c.response).Json(0) << "document: " << FromDocument(c.response).Json(0);
  }
  std::vector<std::string> all;
  // The texts are copied because each call of Cases() returns a new vector, which is gone when the
  // loop ends.
  for (const Case& c : Cases()) all.push_back(c.response);
  // Scanned and refused responses now pass through the same Summary. The "truncated" row breaks
  // off inside an error entry, and what was gathered up to there must not leak into the rows that
  // follow.
  Summary scanned, parsed;
  for (const std::string& response : all) {
    scanned.AddResponse(response);
    parsed.Merge(FromDocument(response));
  }
  EXPECT_TRUE(scanned == parsed) << "scan: " << scanned.Json(0) << "document: " << parsed.Json(0);
}

// Looks at the decoded facts themselves, with no document to compare against, so a mistake shared
// by both ways of counting would still be seen.
TEST(ResponseScannerTest, DecodedTextsAreTheDocumentsTexts) {
  ResponseScanner scanner;
  ResponseScanner::Facts facts;
  ASSERT_TRUE(scanner.Scan(R"({"Episodes":[{"Errors":[{"Field":"a\"b\\c\u00e9\u0000d","Message":"plain"}]}],"DominantServiceLine":"S\nL"})", &facts));
  // Must stop the test on failure, because errors[0] is read next.
  ASSERT_EQ(facts.errorCount, 1u);
  EXPECT_EQ(facts.errors[0].first, std::string("a\"b\\c\xC3\xA9\0d", 9));
  EXPECT_EQ(facts.errors[0].second, "plain");
  // This member stands at the root after Episodes, so the scan has to go on past the episodes to
  // find it.
  EXPECT_EQ(facts.dominant, "S\nL");
  // The response has an Episodes array but no Success member: it counts as grouped, yet not as a
  // success.
  EXPECT_TRUE(facts.grouped);
  EXPECT_FALSE(facts.success);
}

// What the plug-in answers for the examples and for a generated workload,
// with requests whose codes and ids need escapes in the responses.
TEST(ResponseScannerTest, CountsEqualThoseOfTheDocumentOverTheExamplesAndAGeneratedWorkload) {
  TableDirectory demo;
  WriteDemoTables(demo);
  for (const char* example : {"examples/apc.jsonl", "examples/nac.jsonl"}) {
    // The example's path starts at the source directory, so the test does not depend on the folder
    // it is run from.
    const GroupRun run = RunKrvGroup({"--tables", demo.path(), "-q", std::string(KRV_SOURCE_DIR) + "/" + example});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ExpectSameCounts(Lines(run.out), example);
  }

  const SynthWorkload& workload = SharedSynthWorkload();
  std::string input;
  for (const std::string& request : workload.apc) input += request + "\n";
  for (const std::string& request : workload.nac) input += request + "\n";
  for (const char* odd : {R"(X\"1\\\u00e9)", R"(\u0000D\n)", R"(\/\t\u20ac)"}) {
    input += R"({"Group":"APC","Spell":{"Id":"S\"1","Episodes":[{"Id":"E\\1","SpellId":"S\"1","Age":"40","SEX":"1","Diagnosis":[")" +
             std::string(odd) + R"("],"Procedure":[")" + std::string(odd) + R"("]}]}})" "\n";
    // With the APC request above, each fragment gives two requests, so the three fragments add six
    // lines to the input.
    input += R"({"Group":"NAC","Spell":{"Id":"C\u00e9","Episodes":[{"Id":"E1","Age":"40","SEX":"1","Diagnosis":[")" +
             std::string(odd) + R"("]}]}})" "\n";
  }
  const GroupRun run = RunKrvGroup({"--tables", workload.tables, "-q", "-"}, input);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::vector<std::string> responses = Lines(run.out);
  // One answer per request, the 6 being three fragments times two modes. If an answer were lost or
  // split, the line numbers in the failure messages would no longer point to the request.
  ASSERT_EQ(responses.size(), workload.apc.size() + workload.nac.size() + 6);
  // Searches for a backslash followed by a quote. Without such a response the comparison below
  // could pass while never decoding an escape.
  EXPECT_NE(run.out.find("\\\""), std::string::npos) << "no response with an escape";
  ExpectSameCounts(responses, "generated workload");
}

}  // namespace
}  // namespace krv::testing
