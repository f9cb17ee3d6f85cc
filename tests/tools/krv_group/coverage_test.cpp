// krv-group coverage, run as a process. What it must count is learnt
// independently: the test explains every case in-process through CS_Explain,
// asking about every service line, and counts the rows, rules and lists that
// the documents show, episode by episode.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "group_run.h"
#include "plugin/plugin_client.h"
#include "processor_krv.h"
#include "support/table_fixture.h"
#include "synth_workload.h"
#include "util/json.h"

namespace krv::testing {
namespace {

// What one table row met over all episodes: reached if an explanation lists it, tried if its entry
// rule was evaluated, assigned if it gave a service line, shadowed if an earlier row won although
// both its rules held.
struct RowCount {
  uint64_t reached = 0, tried = 0, assigned = 0, shadowed = 0;
  bool operator==(const RowCount&) const = default;
};
// Counted once per episode at most, however many rows use the rule.
struct RuleCount {
  uint64_t evaluated = 0, held = 0;
  bool operator==(const RuleCount&) const = default;
};
// Rows are keyed by their line in the table file and rules by name. Only what some explanation
// mentions gets an entry here.
struct Expected {
  uint64_t cases = 0, notExplained = 0, episodes = 0, grouped = 0;
  std::map<int64_t, RowCount> rows;
  std::map<std::string, RuleCount> rules;
};

// Anything but a string gives "", so a member of another type does not stop the count.
std::string Text(const rapidjson::Value& v) { return v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : ""; }

std::string WithWhyNot(const std::string& request, const std::string& whyNot) {
  rapidjson::Document d;
  d.Parse(request.c_str(), request.size());
  if (d.HasParseError() || !d.IsObject()) return request;
  const size_t open = request.find('{');
  // The member is spliced into the text instead of writing the document anew, so the rest of the
  // request stays byte for byte as it was. {"a":1} becomes {"WhyNot":"all","a":1}; an empty object
  // gets no comma. A text that is no JSON object was returned unchanged above, to fail in Explain
  // as it would have anyway.
  return request.substr(0, open + 1) + "\"WhyNot\":" + whyNot + (d.MemberCount() ? "," : "") +
         request.substr(open + 1);
}

// Every service line any explanation of the cases mentions: those assigned
// and, asked about "all", the others of the mode's rows.
std::string EveryServiceLine(const std::vector<std::string>& requests) {
  // The set drops repeats and sorts the names, so the array does not depend on the order of the
  // cases.
  std::set<std::string> lines;
  for (const std::string& request : requests) {
    rapidjson::Document d;
    const std::string text = Explain(WithWhyNot(request, "\"all\""));
    d.Parse(text.c_str(), text.size());
    // A case without episodes has no service lines to add; it is counted later, in
    // ExplainEveryCase.
    if (!d.IsObject() || !d.HasMember("Episodes")) continue;
    for (const auto& e : d["Episodes"].GetArray()) {
      if (e.HasMember("Assigned")) {
        for (const auto& l : e["Assigned"].GetArray()) lines.insert(Text(l));
      }
      if (e.HasMember("WhyNot")) {
        for (const auto& t : e["WhyNot"].GetArray()) lines.insert(Text(t["ServiceLine"]));
      }
    }
  }
  std::string array = "[";
  // A size of 1 means only the bracket is there, so the first name goes in without a comma. No
  // names at all give "[]".
  for (const std::string& line : lines) array += (array.size() > 1 ? ",\"" : "\"") + line + "\"";
  return array + "]";
}

// Explains every case under the prepared set and counts what the documents say.
Expected ExplainEveryCase(const std::vector<std::string>& requests) {
  // The cases are explained twice. The first pass collects the service lines of all cases; the
  // second asks each case about the whole list by name, so that the rows of the lines it was
  // assigned are explained too, which "all" would leave out.
  const std::string whyNot = EveryServiceLine(requests);
  Expected x;
  for (const std::string& request : requests) {
    ++x.cases;
    const std::string text = Explain(WithWhyNot(request, whyNot));
    rapidjson::Document d;
    d.Parse(text.c_str(), text.size());
    // An EXPECT, since the fatal ASSERT macros of GoogleTest work only in functions that return
    // void.
    EXPECT_TRUE(d.IsObject()) << request;
    if (!d["Explained"].GetBool()) {
      ++x.notExplained;
      continue;
    }
    for (const auto& e : d["Episodes"].GetArray()) {
      // An episode that was not processed is left out altogether. One processed but not grouped,
      // below, counts as an episode and adds nothing to rows or rules.
      if (!e["Processed"].GetBool()) continue;
      ++x.episodes;
      if (!e["Grouped"].GetBool()) continue;
      ++x.grouped;
      // Assigned rows come from GroupKeys, which does not depend on WhyNot.
      for (const auto& k : e["GroupKeys"].GetArray()) ++x.rows[k["Line"].GetInt64()].assigned;
      std::map<std::string, bool> held;  // what each rule gave the episode
      for (const auto& k : e["GroupKeys"].GetArray()) {
        // A row that assigned a service line proves that both its rules held. These go in first,
        // and the emplace calls below leave an existing entry as it is.
        held[Text(k["TriggerRule"])] = true;
        held[Text(k["EntryRule"])] = true;
      }
      for (const auto& t : e["WhyNot"].GetArray()) {
        for (const auto& r : t["Rows"].GetArray()) {
          const std::string outcome = Text(r["Outcome"]);
          // Each outcome tells only some of the rules. After TriggerFailed the entry rule is
          // unknown; after EarlierEntryWon the trigger is known to hold, but the row's entry rule
          // was not tried; EarlierGroupWon tells nothing of either. A rule left unknown must stay
          // out of the map, or it would count as evaluated.
          if (outcome == "TriggerFailed") held.emplace(Text(r["TriggerRule"]), false);
          if (outcome == "Matched" || outcome == "EntryFailed" || outcome == "EarlierEntryWon") {
            held.emplace(Text(r["TriggerRule"]), true);
          }
          if (outcome == "Matched" || outcome == "EntryFailed") held.emplace(Text(r["EntryRule"]), outcome == "Matched");
        }
      }
      // This count has to come before the next loop, whose held[...] lookups insert an entry for
      // each rule they miss. Counted afterwards, rules that were never evaluated would appear as
      // evaluated and not held.
      for (const auto& [rule, holds] : held) {
        ++x.rules[rule].evaluated;
        x.rules[rule].held += holds;
      }
      // Shadowing needs a second pass over the same rows, because a rule that one row leaves open
      // may be settled by a row listed later.
      for (const auto& t : e["WhyNot"].GetArray()) {
        for (const auto& r : t["Rows"].GetArray()) {
          RowCount& row = x.rows[r["Line"].GetInt64()];
          const std::string outcome = Text(r["Outcome"]);
          ++row.reached;
          row.tried += outcome == "Matched" || outcome == "EntryFailed";
          // A rule no row settled reads as false here, so the row is not called shadowed on a
          // guess.
          const bool both = held[Text(r["TriggerRule"])] && held[Text(r["EntryRule"])];
          row.shadowed += (outcome == "EarlierEntryWon" || outcome == "EarlierGroupWon") && both;
        }
      }
    }
  }
  return x;
}

std::vector<std::string> RequestsOf(const std::vector<std::string>& files) {
  std::vector<std::string> requests;
  for (const std::string& file : files) {
    for (const std::string& line : Lines(ReadFile(file))) {
      // Lines of nothing but spaces, tabs or a carriage return are no cases, so a blank line does
      // not raise the expected number of cases.
      if (line.find_first_not_of(" \t\r") != std::string::npos) requests.push_back(line);
    }
  }
  return requests;
}

// The report's counts against the expectation, naming what differs.
void ExpectCounts(const std::string& report, const Expected& x) {
  rapidjson::Document d;
  d.Parse(report.c_str(), report.size());
  // A fatal failure leaves only this function; the test that called it goes on with its next step.
  ASSERT_TRUE(d.IsObject()) << report;
  EXPECT_EQ(d["Cases"].GetUint64(), x.cases);
  EXPECT_EQ(d["NotExplained"].GetUint64(), x.notExplained);
  EXPECT_EQ(d["Episodes"].GetUint64(), x.episodes);
  EXPECT_EQ(d["GroupedEpisodes"].GetUint64(), x.grouped);
  std::map<int64_t, RowCount> rows;
  for (const auto& r : d["Rows"].GetArray()) {
    rows[r["Line"].GetInt64()] = {r["Reached"].GetUint64(), r["Tried"].GetUint64(), r["Assigned"].GetUint64(),
                                  r["Shadowed"].GetUint64()};
  }
  // With the sizes equal, checking each expected line is enough: a row the report has in excess
  // means another is missing. A missing one reads as all zeros below and fails, since every
  // expected row was reached or assigned at least once.
  ASSERT_EQ(rows.size(), x.rows.size());
  for (const auto& [line, want] : x.rows) {
    EXPECT_TRUE(rows[line] == want) << "row of line " << line << ": reached " << rows[line].reached << "/"
                                    << want.reached << ", tried " << rows[line].tried << "/" << want.tried
                                    << ", assigned " << rows[line].assigned << "/" << want.assigned << ", shadowed "
                                    << rows[line].shadowed << "/" << want.shadowed;
  }
  // Here the report leads, not the expectation: a rule it lists that no explanation evaluated must
  // have zero for both counts.
  for (const auto& r : d["Rules"].GetArray()) {
    const std::string name = Text(r["Rule"]);
    const RuleCount got{r["Evaluated"].GetUint64(), r["Held"].GetUint64()};
    const RuleCount want = x.rules.count(name) ? x.rules.at(name) : RuleCount{};
    EXPECT_TRUE(got == want) << "rule " << name << ": evaluated " << got.evaluated << "/" << want.evaluated
                             << ", held " << got.held << "/" << want.held;
  }
}

TEST(CoverageTest, DemoSetCountsEqualTheExplanationsOfEveryCase) {
  TableDirectory tables;
  WriteDemoTables(tables);
  const std::vector<std::string> files = {std::string(KRV_SOURCE_DIR) + "/examples/apc.jsonl",
                                          std::string(KRV_SOURCE_DIR) + "/examples/nac.jsonl"};
  ASSERT_TRUE(CS_Prepare(tables.path().c_str()));
  const Expected expected = ExplainEveryCase(RequestsOf(files));
  // Guards against a comparison of two empty results: the demo cases must touch more than ten
  // rows.
  ASSERT_GT(expected.rows.size(), 10u);
  std::string first;
  for (const char* threads : {"1", "4"}) {
    // The process prepares the same directory that CS_Prepare loaded in this one, so both sides
    // count under one table set.
    GroupRun run = RunKrvGroup({"coverage", "--tables", tables.path(), "--format", "json", "-j", threads, files[0],
                                files[1]});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ExpectCounts(run.out, expected);
    if (first.empty()) first = run.out;
    // The report must be the same byte for byte on any of the thread counts tried, not just equal
    // in its numbers.
    EXPECT_EQ(run.out, first) << "threads " << threads;
  }
}

TEST(CoverageTest, SynthWorkloadCountsEqualTheExplanationsOfEveryCase) {
  const SynthWorkload& workload = SharedSynthWorkload();
  TableDirectory scratch;
  {
    // The inner block closes the stream, so the file is complete before RequestsOf and the process
    // read it.
    std::ofstream out(scratch.path() + "cases.jsonl");
    // A part of the workload, since every case is explained several times
    // over (and ten times slower in the instrumented builds).
    for (size_t i = 0; i < workload.apc.size() && i < 250; ++i) out << workload.apc[i] << "\n";
    for (size_t i = 0; i < workload.nac.size() && i < 250; ++i) out << workload.nac[i] << "\n";
  }
  ASSERT_TRUE(CS_Prepare(workload.tables.c_str()));
  const Expected expected = ExplainEveryCase(RequestsOf({scratch.path() + "cases.jsonl"}));
  std::string first;
  for (const char* threads : {"1", "4"}) {
    // The options are spelled differently from the demo test, "--format=json" and "--threads" for
    // "--format json" and "-j", so both forms are run.
    GroupRun run = RunKrvGroup({"coverage", "--tables", workload.tables, "--format=json", "--threads", threads,
                                "-q", scratch.path() + "cases.jsonl"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ExpectCounts(run.out, expected);
    if (first.empty()) first = run.out;
    EXPECT_EQ(run.out, first) << "threads " << threads;
  }
}

// The two lists are pasted in as JSON, so the caller supplies the quotes and commas, as in
// "D1","D3". The other fields are the same for every episode, which leaves the diagnoses and
// procedures to decide the grouping.
std::string Episode(const std::string& diagnoses, const std::string& procedures = "") {
  return R"({"Id":"E1","PROCODET":"X","Age":"40","SEX":"1","CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"300",)"
         R"("TRETSPEF":"300","Diagnosis":[)" + diagnoses + R"(],"Procedure":[)" + procedures + "]}";
}
std::string Apc(const std::string& id, const std::string& episode) {
  return R"({"Group":"APC","Spell":{"Id":")" + id + R"(","Episodes":[)" + episode + "]}}";
}

// Line 7 repeats line 2's rules under key 2: it can never win. Line 8 is a
// catch-all after the respiratory row of key 3: it wins when that row fails,
// so the group of line 9 after it is never tried.
class CoverageFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::map<std::string, std::string> set = StandardTables();
    set["TriggerAndRulesToHrg.csv.enc"] +=
        "APC,Default,2,IsCardiac,SL_B,,Always,cardiac again\n"
        "APC,Default,3,Always,SL_B,,Always,anything else\n"
        "APC,Default,3,IsCardiac,SL_A,,Operated,operated heart\n";
    WriteTables(tables_, set);
    std::ofstream out(scratch_.path() + "cases.jsonl");
    // Four cases, of which three can be explained. The last line is counted as a case and as not
    // explained. The stream closes when SetUp returns, before a test starts the process.
    out << Apc("S1", Episode(R"("D1")")) << "\n"       // cardiac
        << Apc("S2", Episode(R"("D1","D3")")) << "\n"  // cardiac, respiratory
        << Apc("S3", Episode(R"("D4")")) << "\n"       // neither
        << "not json\n";
  }

  GroupRun Coverage(const std::vector<std::string>& more) {
    std::vector<std::string> arguments = {"coverage", "--tables", tables_.path(), "-q"};
    // The extra options go before the input file, which stays the last argument.
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.push_back(scratch_.path() + "cases.jsonl");
    return RunKrvGroup(arguments);
  }

  TableDirectory tables_, scratch_;
};

TEST_F(CoverageFixtureTest, FindsTheRowShadowedByAnEarlierRowOfItsKey) {
  GroupRun run = Coverage({"--format", "json"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  rapidjson::Document d;
  d.Parse(run.out.c_str());
  ASSERT_TRUE(d.IsObject()) << run.out;
  EXPECT_EQ(d["Cases"].GetUint64(), 4u);
  EXPECT_EQ(d["NotExplained"].GetUint64(), 1u);
  std::map<int64_t, std::string> status;
  std::map<int64_t, uint64_t> shadowed, assigned;
  for (const auto& r : d["Rows"].GetArray()) {
    status[r["Line"].GetInt64()] = r["Status"].GetString();
    shadowed[r["Line"].GetInt64()] = r["Shadowed"].GetUint64();
    assigned[r["Line"].GetInt64()] = r["Assigned"].GetUint64();
  }
  EXPECT_EQ(status[2], "used");
  EXPECT_EQ(assigned[2], 2u);
  EXPECT_EQ(status[7], "shadowed");
  EXPECT_EQ(shadowed[7], 2u);
  EXPECT_EQ(assigned[7], 0u);
  // The catch-all is shadowed once but wins twice: it is used.
  EXPECT_EQ(status[8], "used");
  EXPECT_EQ(assigned[8], 2u);
  EXPECT_EQ(shadowed[8], 1u);
  EXPECT_EQ(status[3], "never held");     // tried, but no case has a procedure
  EXPECT_EQ(status[9], "never reached");  // an earlier group of its key always won
  EXPECT_EQ(status.count(5), 0u);         // no NAC case: its rows are unknown
  EXPECT_EQ(d["NeverReached"].Size(), 1u);
  EXPECT_EQ(d["Shadowed"].Size(), 1u);
  EXPECT_EQ(d["Shadowed"][0].GetInt64(), 7);
}

TEST_F(CoverageFixtureTest, TextJsonAndCsvSayTheSame) {
  GroupRun json = Coverage({"--format", "json"});
  GroupRun csv = Coverage({"--format", "csv", "-o", scratch_.path() + "coverage.csv"});
  GroupRun text = Coverage({});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  ASSERT_EQ(csv.exitStatus, 0) << csv.err;
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  // With -o the report goes to the file and standard output stays empty.
  EXPECT_EQ(csv.out, "");
  const auto records = ParseCsv(ReadFile(scratch_.path() + "coverage.csv"));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].front(), "Kind");
  rapidjson::Document d;
  d.Parse(json.out.c_str());
  // One counter for each kind of record: the n-th "row" record of the CSV must match the n-th
  // entry of Rows, and likewise for rules and lists. The CSV thus has to keep the order of the
  // JSON within each kind. Record 0 is the header.
  size_t rows = 0, rules = 0, lists = 0;
  for (size_t i = 1; i < records.size(); ++i) {
    const auto& r = records[i];
    ASSERT_EQ(r.size(), records[0].size()) << i;
    if (r[0] == "row") {
      // Columns are read by position: 1 is the line, 9 the name of a rule or list, 14 assigned, 16
      // evaluated, 17 held and 18 the status. A column put in before these moves them.
      const auto& j = d["Rows"][static_cast<rapidjson::SizeType>(rows++)];
      EXPECT_EQ(r[1], std::to_string(j["Line"].GetInt64()));
      EXPECT_EQ(r[14], std::to_string(j["Assigned"].GetUint64()));
      EXPECT_EQ(r[18], j["Status"].GetString());
      EXPECT_NE(text.out.find(r[18]), std::string::npos) << r[18];
    } else if (r[0] == "rule") {
      const auto& j = d["Rules"][static_cast<rapidjson::SizeType>(rules++)];
      EXPECT_EQ(r[9], j["Rule"].GetString());
      EXPECT_EQ(r[16], std::to_string(j["Evaluated"].GetUint64()));
      EXPECT_EQ(r[17], std::to_string(j["Held"].GetUint64()));
    } else {
      EXPECT_EQ(r[0], "list");
      const auto& j = d["Lists"][static_cast<rapidjson::SizeType>(lists++)];
      EXPECT_EQ(r[9], j["List"].GetString());
      EXPECT_EQ(r[16], std::to_string(j["Evaluated"].GetUint64()));
    }
  }
  // The loop only proves that each CSV record has its JSON entry; these totals prove that no JSON
  // entry was left out of the CSV.
  EXPECT_EQ(rows, d["Rows"].Size());
  EXPECT_EQ(rules, d["Rules"].Size());
  EXPECT_EQ(lists, d["Lists"].Size());
  EXPECT_NE(text.out.find("Always shadowed:\n  line 7 (APC key 2, IsCardiac -> SL_B): shadowed in 2 episodes\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("4 cases (0 not grouped, 1 not explained), 3 episodes, 3 grouped (APC)\n"),
            std::string::npos)
      << text.out;
}

TEST_F(CoverageFixtureTest, ListsCountTheirConditionsEvaluated) {
  GroupRun run = Coverage({"--format", "json"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  rapidjson::Document d;
  d.Parse(run.out.c_str());
  std::map<std::string, std::pair<uint64_t, uint64_t>> lists;
  for (const auto& l : d["Lists"].GetArray()) lists[l["List"].GetString()] = {l["Evaluated"].GetUint64(), l["Held"].GetUint64()};
  // IsCardiac is evaluated once per episode (its result is the episode's),
  // and holds for S1 and S2; IsResp holds for S2 alone.
  EXPECT_EQ(lists["Cardiac"], std::make_pair(uint64_t{3}, uint64_t{2}));
  EXPECT_EQ(lists["Resp"], std::make_pair(uint64_t{3}, uint64_t{1}));
}

// The same spells as a flat CSV extract count the same; a spell that grouping
// would not group is named and counted apart.
TEST_F(CoverageFixtureTest, ReadsCsvAsGroupingDoes) {
  {
    std::ofstream out(scratch_.path() + "cases.csv");
    // S1 to S3 are the three spells of the JSON file. S4 has two rows, one more than
    // --max-spell-rows 1 allows, so it is the spell that grouping turns away.
    out << "SpellId;Id;PROCODET;Age;SEX;CLASSPAT;ADMIMETH;MAINSPEF;TRETSPEF;Diagnosis_1;Diagnosis_2\n"
           "S1;E1;X;40;1;1;11;300;300;D1;\n"
           "S2;E1;X;40;1;1;11;300;300;D1;D3\n"
           "S3;E1;X;40;1;1;11;300;300;D4;\n"
           "S4;E1;X;40;1;1;11;300;300;D1;\n"
           "S4;E2;X;40;1;1;11;300;300;D1;\n";
  }
  GroupRun json = Coverage({"--format", "json"});
  GroupRun csv = RunKrvGroup({"coverage", "--tables", tables_.path(), "-q", "--csv", "--mode", "APC", "--delimiter",
                              ";", "--max-spell-rows", "1", "--format", "json", scratch_.path() + "cases.csv"});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  ASSERT_EQ(csv.exitStatus, 0) << csv.err;
  EXPECT_NE(csv.err.find("SpellId S4: warning: "), std::string::npos) << csv.err;
  EXPECT_NE(csv.err.find("the case is not counted"), std::string::npos) << csv.err;
  rapidjson::Document a, b;
  a.Parse(json.out.c_str());
  b.Parse(csv.out.c_str());
  ASSERT_TRUE(a.IsObject() && b.IsObject()) << json.out << csv.out;
  // Both files come to 4 cases for different reasons: the JSON file has a line that cannot be
  // explained, the CSV file a spell that is not grouped.
  EXPECT_EQ(b["Cases"].GetUint64(), 4u);
  EXPECT_EQ(b["NotGrouped"].GetUint64(), 1u);
  EXPECT_EQ(b["NotExplained"].GetUint64(), 0u);
  // Only the members that describe explained cases are compared. NotGrouped and NotExplained
  // differ between the two inputs by design. That Rows and Rules are equal also shows that the
  // empty Diagnosis_2 cells changed no count.
  for (const char* member : {"Episodes", "GroupedEpisodes", "Rows", "Rules", "Lists", "Shadowed"}) {
    EXPECT_TRUE(a[member] == b[member]) << member;
  }
}

TEST_F(CoverageFixtureTest, RefusesWhatItCannotDo) {
  // Status 2 stands for a refused call: an unknown format, no --tables, and --delimiter for input
  // that is not CSV.
  EXPECT_EQ(Coverage({"--format", "xml"}).exitStatus, 2);
  EXPECT_EQ(RunKrvGroup({"coverage", scratch_.path() + "cases.jsonl"}).exitStatus, 2);
  EXPECT_EQ(Coverage({"--delimiter", ";"}).exitStatus, 2);
  // An explanation over a thread's share would leave its case out of the
  // counts: the run stops, naming the case, and writes nothing.
  GroupRun small = Coverage({"--response-memory", "1K", "-j", "1", "-o", scratch_.path() + "small.txt"});
  EXPECT_EQ(small.exitStatus, 2);
  EXPECT_NE(small.err.find("cases.jsonl:1: the explanation of "), std::string::npos) << small.err;
  EXPECT_NE(small.err.find("bytes one thread may hold (--response-memory over --threads)"), std::string::npos)
      << small.err;
  EXPECT_FALSE(FileExists(scratch_.path() + "small.txt"));
  GroupRun help = RunKrvGroup({"coverage", "--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.out.find("Usage: krv-group coverage --tables DIR"), std::string::npos);
}

TEST_F(CoverageFixtureTest, CompareNamesTheRowsThatGaveTheServiceLinesOfEachMovedCase) {
  // Under the changed set (the standard one, without the fixture's rows),
  // IsResp looks at the first diagnosis only: S2 loses SL_C.
  std::map<std::string, std::string> changed = StandardTables();
  std::string& rules = changed["RuleDefs.csv.enc"];
  const std::string from = "IsResp,DataItemInList,Diagnosis,1,20,,Resp";
  // If the standard rule were worded differently, find would give npos and replace would throw, so
  // the test cannot go on to compare two equal sets unnoticed. S2 has D3 as its second diagnosis:
  // the range 1 to 20 finds it, 1 to 1 does not.
  rules.replace(rules.find(from), from.size(), "IsResp,DataItemInList,Diagnosis,1,1,,Resp");
  TableDirectory before, after;
  WriteTables(before, StandardTables());
  WriteTables(after, changed);
  const std::string cases = scratch_.path() + "cases.jsonl";
  GroupRun plain = RunKrvGroup({"compare", "--tables", before.path(), "--against", after.path(), "-q", cases});
  EXPECT_EQ(plain.out.find("\"Coverage\""), std::string::npos) << plain.out;
  for (const char* threads : {"1", "4"}) {
    for (const bool explain : {false, true}) {
      std::vector<std::string> arguments = {"compare", "--tables", before.path(), "--against", after.path(), "-q",
                                            "--coverage", "-j", threads, cases};
      // This option follows the input file, so options must be accepted after it too.
      if (explain) arguments.push_back("--explain");
      GroupRun run = RunKrvGroup(arguments);
      // Status 1 says that the comparison ran and found a moved case, as against 2 for a refused
      // call.
      ASSERT_EQ(run.exitStatus, 1) << run.err;
      const std::vector<std::string> lines = Lines(run.out);
      ASSERT_EQ(lines.size(), 1u) << run.out;
      rapidjson::Document d;
      d.Parse(lines[0].c_str());
      ASSERT_TRUE(d.IsObject()) << lines[0];
      EXPECT_EQ(d.HasMember("OldExplanation"), explain);
      EXPECT_EQ(std::string(d["Case"].GetString()), cases + ":2");
      const auto& coverage = d["Coverage"];
      ASSERT_EQ(coverage["Old"].Size(), 1u);
      const auto& old = coverage["Old"][0]["Rows"];
      ASSERT_EQ(old.Size(), 2u) << lines[0];
      EXPECT_EQ(old[0]["Line"].GetInt64(), 2);
      EXPECT_EQ(std::string(old[0]["ServiceLine"].GetString()), "SL_A");
      EXPECT_EQ(old[1]["Line"].GetInt64(), 4);
      EXPECT_EQ(std::string(old[1]["EntryRule"].GetString()), "IsResp");
      const auto& now = coverage["New"][0]["Rows"];
      ASSERT_EQ(now.Size(), 1u) << lines[0];  // the respiratory row no longer holds
      EXPECT_EQ(now[0]["Line"].GetInt64(), 2);
    }
  }
  // Asking for --coverage together with --csv ends with status 2, not with the 1 of a comparison
  // that found a difference.
  EXPECT_EQ(RunKrvGroup({"compare", "--tables", before.path(), "--against", after.path(), "--coverage", "--csv",
                         cases})
                .exitStatus,
            2);
}

}  // namespace
}  // namespace krv::testing
