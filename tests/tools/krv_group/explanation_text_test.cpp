// krv-group explain's text form, run as a process: nothing a case holds can
// forge a line of it or reach the terminal as a control sequence. Each case
// of the table puts a hostile text in one place of an otherwise plain case;
// the explanation must keep the plain case's lines, one for one, and show the
// text escaped.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "group_run.h"
#include "support/table_fixture.h"

namespace krv::testing {
namespace {

// A line and an escape sequence that would colour what follows it.
const std::string kForged = R"(\n  DGVP: \"FAKE\"\u001b[31m)";

std::string Request(const std::string& id, const std::string& diagnosis, const std::string& extra = "") {
  return R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[{"Id":")" + id +
         R"(","SpellId":"S1","PROCODET":"X","Age":"40","SEX":"1","CLASSPAT":"1","ADMIMETH":"11",)"
         R"("MAINSPEF":"300","TRETSPEF":"300","Diagnosis":[")" + diagnosis + R"(","D2"],"Procedure":["P1"])" +
         extra + "}]}}";
}

// The bytes that a terminal could take for a control: C0 but the line feed,
// DEL, the C1 controls as UTF-8 and the bidirectional overrides.
std::string ControlIn(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return "byte " + std::to_string(c) + " at " + std::to_string(i);
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      return "a C1 control at " + std::to_string(i);
    }
    if (text.compare(i, 3, "\xe2\x80\xae") == 0) return "a right-to-left override at " + std::to_string(i);
  }
  return "";
}

TEST(ExplanationTextTest, NothingInACaseForgesALineOrSendsAnEscape) {
  TableDirectory tables, scratch;
  WriteTables(tables, StandardTables());
  const std::string plainRequest = Request("E1", "D1");
  // Each hostile case beside the same case with a plain text in its place.
  struct Case {
    const char* name;
    std::string request, plainRequest;
    std::vector<std::string> why, plainWhy;  // --why values
    std::string shown;                       // what the explanation must show
  } cases[] = {
      {"episode Id", Request("E1" + kForged, "D1"), plainRequest, {}, {},
       R"(Episode 1 (Id "E1\n  DGVP: \"FAKE\"\x1b[31m"): )"},
      {"invalid code", Request("E1", "D1" + kForged), Request("E1", "D9"), {}, {},
       R"(  error: Diagnosis[0] "D1\n  DGVP: \"FAKE\"\x1b[31m" is invalid)"},
      {"given service line", Request("E1", "D1", R"(,"ServiceLine":["SL)" + kForged + R"("])"),
       Request("E1", "D1", R"(,"ServiceLine":["SL"])"), {}, {},
       R"(ServiceLine out: "SL\n  DGVP: \"FAKE\"\x1b[31m" -> "SL\n  DGVP: \"FAKE\"\x1b[31m" (no output code))"},
      {"why-not name", plainRequest, plainRequest, {"SL\n  DGVP: \"FAKE\"\x1b[31m"}, {"SL"},
       R"(  Why not "SL\n  DGVP: \"FAKE\"\x1b[31m":)"},
      {"C1 control and override", Request("E1\u009b31m\u202e", "D1"), plainRequest, {}, {},
       R"((Id "E1\u009b31m\u202e"))"},
      {"invalid UTF-8 and a backslash", Request(R"(E1\\)" "\xff\x9b", "D1"), plainRequest, {}, {},
       R"((Id "E1\\\xff\x9b"))"},
  };
  const auto run = [&](const std::string& request, const std::vector<std::string>& why) {
    scratch.WriteRaw("case.json", request + "\n");
    std::vector<std::string> arguments{"explain", "--tables", tables.path()};
    for (const std::string& line : why) arguments.insert(arguments.end(), {"--why", line});
    arguments.push_back(scratch.path() + "case.json");
    return RunKrvGroup(arguments);
  };
  for (const Case& c : cases) {
    const GroupRun hostile = run(c.request, c.why);
    ASSERT_EQ(hostile.exitStatus, 0) << c.name << ": " << hostile.err;
    EXPECT_EQ(ControlIn(hostile.out), "") << c.name << ":\n" << hostile.out;
    EXPECT_NE(hostile.out.find(c.shown), std::string::npos) << c.name << ": no " << c.shown << " in\n" << hostile.out;
    // The same case with plain texts has as many lines, and no line of the
    // hostile one begins as the forged one would.
    const GroupRun plain = run(c.plainRequest, c.plainWhy);
    ASSERT_EQ(plain.exitStatus, 0) << c.name << ": " << plain.err;
    EXPECT_EQ(Lines(hostile.out).size(), Lines(plain.out).size()) << c.name << ":\n" << hostile.out;
    for (const std::string& line : Lines(hostile.out)) {
      EXPECT_NE(line.rfind("  DGVP: \"FAKE\"", 0), 0u) << c.name << ": a forged line";
    }
  }
}

// Plain texts stand as they always have: bare where they were bare, quoted
// where the line quotes them.
TEST(ExplanationTextTest, PlainTextsAreShownAsTheyAre) {
  TableDirectory tables, scratch;
  WriteTables(tables, StandardTables());
  // The input's name is a path as given: its backslashes stay.
  scratch.WriteRaw("a\\case.json", Request("E-1/a.b", "D1") + "\n");
  const GroupRun run = RunKrvGroup({"explain", "--tables", tables.path(), scratch.path() + "a\\case.json"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::string first = "Case " + scratch.path() + "a\\case.json (APC)\n";
  for (const std::string& expected : {first, std::string("Episode 1 (Id E-1/a.b): checks passed\n"),
                                      std::string("  DGVP: \"P1\" from ProcHier P1=5\n"),
                                      std::string("(Always / IsCardiac -> SL_A, \"cardiac\")")}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
  }
}

}  // namespace
}  // namespace krv::testing
