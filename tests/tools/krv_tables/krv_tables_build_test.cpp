// krv-tables build checks the sources before it writes: run as a process on
// sets with planted mistakes, each alone and together.

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tables/reference_data.h"
#include "support/table_fixture.h"
#include "tool_run.h"

namespace krv::testing {
namespace {

namespace fs = std::filesystem;

// The fixture's set as plain sources, by source name ("Lists.csv").
std::map<std::string, std::string> Sources() {
  std::map<std::string, std::string> sources;
  for (const auto& [name, plain] : StandardTables()) sources[name.substr(0, name.size() - 4)] = plain;
  return sources;
}

std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A rule that names a list no row defines.
void PlantMissingList(std::map<std::string, std::string>& sources) {
  sources["RuleDefs.csv"] = Replaced(sources["RuleDefs.csv"], "1,20,,Resp\n", "1,20,,Respiratory\n");
}

// A trigger row whose entry rule no row defines.
void PlantUndefinedRule(std::map<std::string, std::string>& sources) {
  sources["TriggerAndRulesToHrg.csv"] += "APC,Default,11,NoSuchRule,SL_A,,Always,planted\n";
}

// The lines of `text` that report an error.
std::vector<std::string> ErrorLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(": error: ") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

struct Mistakes {
  const char* name;
  bool missingList;
  bool undefinedRule;
  std::vector<std::string> expected;  // in the error lines of check and build
};

std::vector<Mistakes> PlantedMistakes() {
  return {
      {"a rule naming a missing list", true, false, {"RuleDefs.csv:4: error: ", "\"Respiratory\""}},
      {"a trigger row naming an undefined rule", false, true,
       {"TriggerAndRulesToHrg.csv:7: error: ", "\"NoSuchRule\""}},
      {"both", true, true, {"RuleDefs.csv:4: error: ", "\"Respiratory\""}},
  };
}

TEST(KrvTablesBuild, ASetThatDoesNotLoadIsRefusedWithTheMessagesOfCheck) {
  for (const Mistakes& mistakes : PlantedMistakes()) {
    SCOPED_TRACE(mistakes.name);
    auto sources = Sources();
    if (mistakes.missingList) PlantMissingList(sources);
    if (mistakes.undefinedRule) PlantUndefinedRule(sources);
    TableDirectory source;
    for (const auto& [name, text] : sources) source.WriteRaw(name, text);
    // Two folders that do not exist yet: not even the outer one may appear.
    const std::string out = source.path() + "outer/tables";

    ToolRun check = RunTool({"check", "--plain", source.path()});
    EXPECT_EQ(check.status, 2) << check.Transcript();
    const std::vector<std::string> checkErrors = ErrorLines(check.out);
    ASSERT_FALSE(checkErrors.empty()) << check.Transcript();
    for (const std::string& part : mistakes.expected) {
      EXPECT_NE(checkErrors.front().find(part), std::string::npos) << part << "\n" << check.Transcript();
    }

    ToolRun build = RunTool({"build", source.path(), out});
    EXPECT_EQ(build.status, 2) << build.Transcript();
    EXPECT_EQ(build.out, "");
    EXPECT_EQ(ErrorLines(build.err), checkErrors) << build.Transcript();
    EXPECT_NE(build.err.find("krv-tables: build: nothing written, the table set in \"" + source.path() +
                             "\" has " + std::to_string(checkErrors.size()) +
                             (checkErrors.size() == 1 ? " error" : " errors") +
                             ": the plug-in would not load it (--force writes it anyway)\n"),
              std::string::npos)
        << build.Transcript();
    EXPECT_FALSE(fs::exists(source.path() + "outer"));

    ToolRun forced = RunTool({"build", "--force", source.path(), out});
    EXPECT_EQ(forced.status, 0) << forced.Transcript();
    EXPECT_EQ(ErrorLines(forced.err), checkErrors) << forced.Transcript();
    EXPECT_NE(forced.err.find("krv-tables: warning: build: the table set in \"" + source.path() + "\" has "),
              std::string::npos)
        << forced.Transcript();
    EXPECT_NE(forced.err.find(": the plug-in would not load it; written as --force asks\n"), std::string::npos)
        << forced.Transcript();
    for (const auto& [name, text] : sources) EXPECT_TRUE(fs::exists(out + "/" + name + ".enc")) << name;
    ReferenceData data;
    EXPECT_FALSE(data.Load(out + "/")) << "what was written is the set as given";
  }
}

// One planted mistake: how it is made, and the lines check and build give
// for it. Each line is keyed by what it is about, so that two mistakes that
// meet on one row count once.
struct Planted {
  const char* name;
  void (*plant)(std::map<std::string, std::string>&);
  std::vector<std::pair<std::string, std::string>> errors;  // key, a part of the line
  std::vector<std::string> warnings;
  bool failsTheLoad = true;  // else only the modes' preparation fails
};

std::vector<Planted> EveryKindOfMistake() {
  const std::string missing = ": error: Rule missing from list table: rule ";
  return {
      {"a rule naming a missing list", PlantMissingList,
       {{"RuleDefs.csv:4", "RuleDefs.csv:4" + missing + "\"IsResp\" names list \"Respiratory\", which is not "
                           "defined (column 7)"}},
       {}},
      {"a trigger row naming an undefined entry rule",
       [](std::map<std::string, std::string>& s) {
         s["TriggerAndRulesToHrg.csv"] = Replaced(s["TriggerAndRulesToHrg.csv"], "10,Operated,", "10,NoSuchRule,");
       },
       {{"TriggerAndRulesToHrg.csv:3",
         "TriggerAndRulesToHrg.csv:3: error: column 4 names rule \"NoSuchRule\", which is not defined"}},
       {}},
      {"a trigger row naming an undefined trigger rule",
       [](std::map<std::string, std::string>& s) {
         s["TriggerAndRulesToHrg.csv"] =
             Replaced(s["TriggerAndRulesToHrg.csv"], "IsResp,SL_C,,Always,respiratory\n", "IsResp,SL_C,,Alwys,x\n");
       },
       {{"TriggerAndRulesToHrg.csv:4",
         "TriggerAndRulesToHrg.csv:4: error: column 7 names rule \"Alwys\", which is not defined"}},
       {}},
      // A row with a cell too few ends the list table: the lists after it
      // are not there for the rules that name them.
      {"a bad row in a code list",
       [](std::map<std::string, std::string>& s) {
         s["Lists.csv"] = Replaced(s["Lists.csv"], "Cardiac,D2,1\n", "Cardiac,D2\n");
       },
       {{"RuleDefs.csv:4", "RuleDefs.csv:4" + missing + "\"IsResp\" names list \""},
        {"RuleDefs.csv:5", "RuleDefs.csv:5" + missing + "\"Operated\" names list \"Ops\", which is not defined"},
        {"RuleDefs.csv:6", "RuleDefs.csv:6" + missing + "\"Elderly\" names list \"Adult\", which is not defined"}},
       {"Lists.csv:13: warning: row has 2 cells instead of 3; the table ends here and 5 later rows are ignored"}},
      {"a list that both modes need misnamed",
       [](std::map<std::string, std::string>& s) {
         std::string& lists = s["Lists.csv"];
         for (size_t at; (at = lists.find("ProcHier,")) != std::string::npos;) lists.replace(at, 8, "ProcHeir");
       },
       {{"ProcHier", "Lists.csv: error: named list \"ProcHier\" is missing: the APC and NAC modes cannot be "
                     "prepared"}},
       {},
       false},
  };
}

// Every planted mistake, alone and with any of the others: check and build
// report each of them in one run, and build writes none of the sets.
TEST(KrvTablesBuild, EveryMistakeIsReportedInOneRun) {
  const std::vector<Planted> kinds = EveryKindOfMistake();
  for (unsigned mask = 1; mask < (1u << kinds.size()); ++mask) {
    auto sources = Sources();
    std::string name;
    std::set<std::string> errorKeys;  // what each expected error line is about
    std::vector<std::pair<std::string, std::string>> parts;
    std::vector<std::string> warnings;
    bool failsTheLoad = false;
    for (size_t i = 0; i < kinds.size(); ++i) {
      if ((mask & (1u << i)) == 0) continue;
      failsTheLoad = failsTheLoad || kinds[i].failsTheLoad;
      name += (name.empty() ? "" : " + ") + std::string(kinds[i].name);
      kinds[i].plant(sources);
      for (const auto& error : kinds[i].errors) {
        errorKeys.insert(error.first);
        parts.push_back(error);
      }
      warnings.insert(warnings.end(), kinds[i].warnings.begin(), kinds[i].warnings.end());
    }
    SCOPED_TRACE(name);
    TableDirectory source;
    for (const auto& [file, text] : sources) source.WriteRaw(file, text);

    ToolRun check = RunTool({"check", "--plain", source.path()});
    EXPECT_EQ(check.status, 2) << check.Transcript();
    const std::vector<std::string> checkErrors = ErrorLines(check.out);
    EXPECT_EQ(checkErrors.size(), errorKeys.size()) << check.Transcript();
    for (const auto& [key, part] : parts) {
      const bool found = std::any_of(checkErrors.begin(), checkErrors.end(), [&](const std::string& line) {
        return line.find(source.path() + part) != std::string::npos;
      });
      EXPECT_TRUE(found) << "missing: " << part << "\n" << check.Transcript();
    }
    for (const std::string& warning : warnings) {
      EXPECT_NE(check.out.find(source.path() + warning), std::string::npos) << warning << "\n" << check.Transcript();
    }
    EXPECT_EQ(check.out.find("; the table set does not load\n") != std::string::npos, failsTheLoad)
        << check.Transcript();

    const std::string out = source.path() + "out";
    ToolRun build = RunTool({"build", source.path(), out});
    EXPECT_EQ(build.status, 2) << build.Transcript();
    EXPECT_EQ(ErrorLines(build.err), checkErrors) << build.Transcript();
    for (const std::string& warning : warnings) {
      EXPECT_NE(build.err.find(source.path() + warning), std::string::npos) << warning << "\n" << build.Transcript();
    }
    EXPECT_FALSE(fs::exists(out)) << "nothing written";
  }
}

// A table file that cannot be read is one error; the other files are still
// checked on their own and across each other.
TEST(KrvTablesBuild, AnUnreadableFileLeavesTheOthersChecked) {
  auto sources = Sources();
  sources.erase("ServiceLineToNPoC.csv");
  PlantMissingList(sources);
  TableDirectory source;
  for (const auto& [file, text] : sources) source.WriteRaw(file, text);
  ToolRun check = RunTool({"check", "--plain", source.path()});
  EXPECT_EQ(check.status, 2) << check.Transcript();
  const std::vector<std::string> errors = ErrorLines(check.out);
  ASSERT_EQ(errors.size(), 2u) << check.Transcript();
  EXPECT_NE(errors[0].find("RuleDefs.csv:4: error: Rule missing from list table"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("ServiceLineToNPoC.csv: error: cannot read"), std::string::npos) << errors[1];
  // A check across tables that does not need the missing file still runs.
  EXPECT_NE(check.out.find("ServiceLineToOutputCode.csv: warning: service line \"SL_C\" of the trigger rows"),
            std::string::npos)
      << check.Transcript();
  EXPECT_EQ(check.out.find("has no NPoC code"), std::string::npos) << check.Transcript();
  EXPECT_NE(check.out.find("; the table set does not load, so the checks across tables that need "
                           "ServiceLineToNPoC.csv did not run\n"),
            std::string::npos)
      << check.Transcript();
}

// A set with something to warn about builds, and the warning is printed;
// notices are not.
TEST(KrvTablesBuild, WarningsArePrintedAndDoNotBlock) {
  TableDirectory source;
  for (const auto& [name, text] : Sources()) source.WriteRaw(name, text);
  const std::string out = source.path() + "out";
  ToolRun build = RunTool({"build", source.path(), out});
  ASSERT_EQ(build.status, 0) << build.Transcript();
  ToolRun check = RunTool({"check", "--plain", source.path()});
  const std::string warning =
      "ServiceLineToOutputCode.csv: warning: service line \"SL_C\" of the trigger rows (modes APC, NAC) has no "
      "output code: the response gives it unmapped\n";
  EXPECT_NE(check.out.find(warning), std::string::npos) << check.Transcript();
  EXPECT_NE(build.err.find(warning), std::string::npos) << build.Transcript();
  EXPECT_EQ(build.err.find("notice:"), std::string::npos) << build.Transcript();
  EXPECT_TRUE(fs::exists(out + "/Lists.csv.enc"));
}

// The demo set is clean: its build says nothing.
TEST(KrvTablesBuild, TheDemoSetBuildsSilently) {
  TableDirectory out;
  ToolRun build = RunTool({"build", KRV_DEMO_TABLES, out.path() + "demo"});
  EXPECT_EQ(build.status, 0) << build.Transcript();
  EXPECT_EQ(build.err, "");
  EXPECT_EQ(build.out, "");
}

TEST(KrvTablesBuild, ForceBelongsToDecryptAndBuild) {
  for (const char* command : {"encrypt", "check"}) {
    std::vector<std::string> args = {command, "a", "--force"};
    if (std::string_view(command) == "encrypt") args.insert(args.begin() + 2, "b");
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 2) << run.Transcript();
    EXPECT_NE(run.err.find("krv-tables: --force belongs to the decrypt and build commands"), std::string::npos)
        << run.Transcript();
  }
}

}  // namespace
}  // namespace krv::testing
