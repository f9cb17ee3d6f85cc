// krv-tables check, run as a process on small table sets that each break one
// thing.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tables/table_file_writer.h"
#include "tables/table_key.h"
#include "support/table_fixture.h"
#include "tool_run.h"

namespace krv::testing {
namespace {

namespace fs = std::filesystem;

// Writes small table sets to disk, runs the tool's check command on them and compares the exit
// status and the printed findings. CleanSet is the common base, written as it is or as a changed
// copy, either plain with WritePlain or encrypted with WriteEncrypted. CheckCases holds the broken
// variants as data, and one loop applies each of them to a new copy of the base and runs it
// through RunCheck with and without --strict. The last test takes the demo tables instead. Status
// 1 stands for a warning under --strict, status 2 for an error or a set that cannot be checked.
constexpr std::string_view kOtherKey = "0123456789abcdef";

// A set that both modes prepare from and that leaves nothing to warn about:
// its only finding is the heading line of the rule definitions (a notice).
std::map<std::string, std::string> CleanSet() {
  // The row counts are part of the contract with CheckCases, whose messages spell out row numbers.
  // ValidationLists has 11 rows, Lists 9, RuleDefs and TriggerAndRulesToHrg 4 each with their
  // heading, ServiceLineToNPoC 2 and ServiceLineToOutputCode 3. A row appended to Lists is
  // therefore reported as row 10. Adding or removing a row here shifts those numbers.
  return {
      {"ValidationLists.csv",
       "ADMIMETH,11\nAge,40\nSEX,1\nMAINSPEF,300\nCLASSPAT,1\nTRETSPEF,300\nOPCS,P1\nICD,I210\nICD,I211\n"
       "ATTENDED,5\nREFSOURC,05\n"},
      {"Lists.csv",
       "Approach,A1,\nSite,S1,2\nProcHier,P1,5\nKR_dom,SL_A,3\nKR_dom,SL_B,7\nKR_dom_sp,SL_A,5\n"
       "KR_dom_sp,SL_B,2\nCardiac,I210,1\nOps,P1,1\n"},
      {"RuleDefs.csv",
       "Name,Type,Item,First,Last,Threshold,List\n"
       "Always,True,,,,,\n"
       "IsCardiac,DataItemInList,Diagnosis,1,1,,Cardiac\n"
       "Operated,DGVPInList,Procedure,1,1,,Ops\n"},
      {"TriggerAndRulesToHrg.csv",
       "Mode,Variant,Key,Entry,ServiceLine,Unused,Trigger,Label\n"
       "APC,Default,1,Operated,SL_B,,Always,surgery\n"
       "APC,Default,2,IsCardiac,SL_A,,Always,cardiac\n"
       "NAC,Default,1,IsCardiac,SL_A,,Always,cardiac\n"},
      {"ServiceLineToNPoC.csv", "SL_A,NP_A\nSL_B,NP_B\n"},
      {"ServiceLineToOutputCode.csv", "SL_A,OUT_A\nSL_B,OUT_B\nNCBSL_A,NCB_OUT_A\n"},
  };
}

// The map keys become the file names unchanged, which is the layout that --plain reads. A table
// that is not in the map is simply not written, and that is how a missing file is produced.
void WritePlain(const TableDirectory& dir, const std::map<std::string, std::string>& set) {
  for (const auto& [name, text] : set) dir.WriteRaw(name, text);
}

// Same set, but in the form the check reads without --plain: each name gains ".enc" and each text
// is encrypted under the key the caller picks, which need not be the one the tool will use.
void WriteEncrypted(const TableDirectory& dir, const std::map<std::string, std::string>& set,
                    std::string_view key) {
  for (const auto& [name, text] : set) dir.WriteRaw(name + ".enc", EncryptTableText(text, key));
}

// Removes every occurrence, not just the first, and returns the text unchanged when there is none.
// The line must not be empty, because an empty search text is found at 0 each time and the loop
// would not end. Callers pass the line feed too, so that no blank row stays behind to end the
// table early.
std::string Erase(std::string text, std::string_view line) {
  // Matching is by substring, so the erased text has to be specific. "KR_dom,SL_A,3\n" leaves the
  // KR_dom_sp rows alone because a comma must follow KR_dom.
  size_t at;
  while ((at = text.find(line)) != std::string::npos) text.erase(at, line.size());
  return text;
}

// One broken table set: `file` gets `text` (appended to the clean text, or
// instead of it), or is left out when `text` is none. Each expected part must
// appear in the output; a part starting with "/" names the file after the
// directory, so that "/Lists.csv:" does not match "ValidationLists.csv:".
struct CheckCase {
  // Shown as the trace of a failing case, since all cases share one test body.
  const char* name;
  // Points into one of the file name constants below. Those live as long as the program, so the
  // pointer stays valid after CheckCases has returned.
  const char* file;
  std::optional<std::string> text;
  // Has no effect when `text` is none.
  bool append;
  std::vector<std::string> expected;
  // The two numbers follow from the worst finding of the case: 0 and 0 when there are only
  // notices, 0 and 1 when there is a warning, 2 and 2 when there is an error.
  int status;        // without --strict
  int strictStatus;  // with --strict
};

// Full strings rather than literals, because they serve both as map keys and, through c_str(), as
// the file of a case.
const std::string kVl = "ValidationLists.csv", kL = "Lists.csv", kR = "RuleDefs.csv",
                  kT = "TriggerAndRulesToHrg.csv", kN = "ServiceLineToNPoC.csv",
                  kO = "ServiceLineToOutputCode.csv";

// Builds the whole list anew on each call. A new case needs a row here and no new code, provided
// its change fits the append, replace or leave out scheme of CheckCase.
std::vector<CheckCase> CheckCases() {
  // Source for the cases that edit a clean text instead of adding to it. Erase and the
  // concatenations make new strings, so nothing in the returned list refers to this local.
  const auto clean = CleanSet();
  // Row numbers in the messages count from 1 and include headings and blank lines. In the blank
  // line case the empty row 2 has one cell instead of two, and row 3 is the 1 later row ignored.
  // The case without a final line feed is 39 bytes long, one short of a whole number of 8-byte
  // blocks, so padding would follow its last cell. The NUL case gives its length, 20, because a
  // string made from the bare literal would stop at the NUL.
  return {
      // What the reader and the loaders do silently.
      {"a blank line ends a table", kN.c_str(), "SL_A,NP_A\n\nSL_B,NP_B\n", false,
       {"/ServiceLineToNPoC.csv:2: warning: row has 1 cells instead of 2; the table ends here and 1 later rows are ignored"},
       0, 1},
      {"a row with a cell too many ends a table", kVl.c_str(), "ICD,I212,x\nICD,I213\n", true,
       {"/ValidationLists.csv:12: warning: row has 3 cells instead of 2; the table ends here and 1 later rows are ignored"},
       0, 1},
      {"a short trigger row ends the table", kT.c_str(), "APC,Default,3,Always,SL_A,,Always\n", true,
       {"/TriggerAndRulesToHrg.csv:5: warning: row has 7 cells instead of 8; the table ends here and 0 later rows"},
       0, 1},
      {"CRLF line ends, folded into one finding", kO.c_str(), "SL_A,OUT_A\r\nSL_B,OUT_B\r\nNCBSL_A,NCB_OUT_A\r\n",
       false,
       {"/ServiceLineToOutputCode.csv:1: warning: carriage return at the end of the row: it is kept in the last "
        "cell (also on 2 later rows)"},
       0, 1},
      {"a byte-order mark", kVl.c_str(), "\xEF\xBB\xBF" + clean.at(kVl), false,
       {"/ValidationLists.csv:1: warning: byte-order mark: it becomes part of the first cell",
        // The first list lost its name to the mark.
        "warning: APC mode: validation list \"ADMIMETH\" is missing"},
       0, 1},
      {"a list code again replaces its value", kL.c_str(), "KR_dom,SL_A,4\n", true,
       {"/Lists.csv:10: warning: code \"SL_A\" of list \"KR_dom\" again: this row replaces the earlier value"},
       0, 1},
      {"a service line again replaces its code", kO.c_str(), "SL_A,OUT_Z\n", true,
       {"/ServiceLineToOutputCode.csv:4: warning: service line \"SL_A\" again: this row replaces the earlier one"},
       0, 1},
      {"an empty service line of a mapping", kN.c_str(), ",NP_X\n", true,
       {"/ServiceLineToNPoC.csv:3: warning: empty service line: row skipped"}, 0, 1},
      {"a validation code twice is only a notice", kVl.c_str(), "ICD,I210\n", true,
       {"/ValidationLists.csv:12: notice: duplicate code \"I210\" in validation list \"ICD\""}, 0, 0},
      {"a list value that is not an integer", kL.c_str(), "Cardiac,I211,1.0\n", true,
       {"/Lists.csv:10: warning: value \"1.0\" of code \"I211\" in list \"Cardiac\" is not an integer; it counts as -1"},
       0, 1},
      {"a rule row without a name is dropped", kR.c_str(), ",True,,,,,\n", true,
       {"/RuleDefs.csv:5: warning: empty rule name: row dropped"}, 0, 1},
      {"a rule row of an unknown type is dropped", kR.c_str(), "Odd,DataItemInLst,Diagnosis,1,1,,Cardiac\n", true,
       {"/RuleDefs.csv:5: warning: condition type \"DataItemInLst\" is not a known type: row dropped"}, 0, 1},
      {"the heading of the rule definitions is a notice", kR.c_str(), clean.at(kR), false,
       {"/RuleDefs.csv:1: notice: condition type \"Type\" is not a known type: row dropped (taken as a heading)"},
       0, 0},
      {"a position that is not an integer", kR.c_str(), "IsCardiac,DataItemInList,Diagnosis,one,2,,Cardiac\n", true,
       {"/RuleDefs.csv:5: warning: rule \"IsCardiac\": a position or threshold is not an integer; positions 1 and 1, "
        "threshold 0 are used"},
       0, 1},
      {"positions carried over", kR.c_str(), "IsCardiac,DataItemInList,Diagnosis,,3,,Cardiac\n", true,
       {"/RuleDefs.csv:5: notice: rule \"IsCardiac\": empty position cells carry over 1 to 3 from an earlier row"},
       0, 0},
      {"a list carried over", kR.c_str(), "IsCardiac,DataItemInList,Diagnosis,1,1,,\n", true,
       {"/RuleDefs.csv:5: notice: rule \"IsCardiac\": empty list name carries over the list of an earlier row"}, 0, 0},
      {"no list to carry over", kR.c_str(),
       "Name,Type,Item,First,Last,Threshold,List\nIsCardiac,DataItemInList,Diagnosis,1,1,,Default\n"
       "Always,True,,,,,\nOperated,DGVPInList,Procedure,1,1,,Ops\n",
       false,
       {"/RuleDefs.csv:2: warning: rule \"IsCardiac\": \"Default\" list name carries over no list (nothing is ever "
        "found)"},
       0, 1},
      {"an empty trigger service line", kT.c_str(), "APC,Default,3,Always,,,Always,x\n", true,
       {"/TriggerAndRulesToHrg.csv:5: warning: empty service line: row skipped"}, 0, 1},
      {"a trigger row on the heading line is lost", kT.c_str(),
       Erase(clean.at(kT), "Mode,Variant,Key,Entry,ServiceLine,Unused,Trigger,Label\n"), false,
       {"/TriggerAndRulesToHrg.csv:1: warning: the first line is always skipped as a heading, but it reads as a "
        "trigger row of mode \"APC\": that row is lost",
        "/RuleDefs.csv: notice: rule \"Operated\" is defined but no trigger row names it"},
       0, 1},
      {"a last row without a line feed takes the padding", kO.c_str(),
       "SL_A,OUT_A\nSL_B,OUT_B\nNCBSL_A,NCB_OUT_A", false,
       {"/ServiceLineToOutputCode.csv:3: warning: the last row does not end with a line feed"}, 0, 1},

      // What fails the load.
      {"a missing table file", kN.c_str(), std::nullopt, false,
       {"/ServiceLineToNPoC.csv: error: cannot read", "No such file or directory",
        "the table set does not load, so the checks across tables that need ServiceLineToNPoC.csv did not run"},
       2, 2},
      {"a rule naming an undefined list", kR.c_str(), "Bad,DataItemInList,Diagnosis,1,1,,NoSuchList\n", true,
       {"/RuleDefs.csv:5: error: Rule missing from list table: rule \"Bad\" names list \"NoSuchList\", which is not "
        "defined",
        "1 error, 0 warnings, 2 notices; the table set does not load"},
       2, 2},
      {"a trigger row naming an undefined entry rule", kT.c_str(), "APC,Default,3,Missing,SL_A,,Always,x\n", true,
       {"/TriggerAndRulesToHrg.csv:5: error: column 4 names rule \"Missing\", which is not defined"}, 2, 2},
      {"a trigger row naming an undefined trigger rule", kT.c_str(), "APC,Default,3,Always,SL_A,,Missing,x\n", true,
       {"/TriggerAndRulesToHrg.csv:5: error: column 7 names rule \"Missing\", which is not defined"}, 2, 2},

      // Across the loaded tables.
      {"a service line without an NPoC code", kN.c_str(), "SL_A,NP_A\n", false,
       {"/ServiceLineToNPoC.csv: warning: service line \"SL_B\" of the trigger rows (mode APC) has no NPoC code"},
       0, 1},
      {"a service line without an output code", kO.c_str(), "SL_B,OUT_B\nNCBSL_A,NCB_OUT_A\n", false,
       {"/ServiceLineToOutputCode.csv: warning: service line \"SL_A\" of the trigger rows (modes APC, NAC) has no "
        "output code"},
       0, 1},
      {"a NAC dominant without an output code", kO.c_str(), "SL_A,OUT_A\nSL_B,OUT_B\n", false,
       {"/ServiceLineToOutputCode.csv: notice: NAC dominant service line \"NCBSL_A\" has no output code"}, 0, 0},
      {"rows that no mode selects", kT.c_str(), "XYZ,Default,1,Always,SL_Q,,Always,x\n", true,
       {"/ServiceLineToNPoC.csv: notice: service line \"SL_Q\" of the trigger rows (mode XYZ) has no NPoC code",
        "/ServiceLineToOutputCode.csv: notice: service line \"SL_Q\" of the trigger rows (mode XYZ) has no output "
        "code"},
       0, 0},
      {"a data item that no mode has", kR.c_str(), "Odd,DataItemInList,Agee,1,1,,Cardiac\n", true,
       {"/RuleDefs.csv: warning: rule \"Odd\": data item \"Agee\" is no item that a mode reads or derives, so the "
        "condition never holds (did you mean \"Age\"?)"},
       0, 1},
      {"a data item that modes add themselves is known", kR.c_str(), "Odd,DataItemInList,CSNum,1,1,,Cardiac\n", true,
       {": 0 errors, 0 warnings, 2 notices"}, 0, 0},
      {"the first position after the last", kR.c_str(), "Odd,DataItemInList,Diagnosis,3,2,,Cardiac\n", true,
       {"/RuleDefs.csv: warning: rule \"Odd\": first position 3 is after the last, 2, so the condition never holds"},
       0, 1},
      {"a position of 0", kR.c_str(), "Odd,SumListValues,Procedure,0,2,1,Ops\n", true,
       {"/RuleDefs.csv: warning: rule \"Odd\": position 0: positions count from 1"}, 0, 1},
      {"a negative position", kR.c_str(), "Odd,DataItemInList,Diagnosis,-2,1,,Cardiac\n", true,
       {"/RuleDefs.csv: warning: rule \"Odd\": position -2: positions count from 1"}, 0, 1},
      {"a mode in the wrong case", kT.c_str(), "apc,Default,3,Always,SL_A,,Always,x\n", true,
       {"/TriggerAndRulesToHrg.csv: warning: trigger rows of mode \"apc\" are never selected: the mode is \"APC\""},
       0, 1},
      {"a variant in the wrong case", kT.c_str(), "NAC,default,3,Always,SL_A,,Always,x\n", true,
       {"/TriggerAndRulesToHrg.csv: warning: trigger rows of mode NAC, variant \"default\" are never selected: the "
        "variant is \"Default\""},
       0, 1},
      {"a diagnosis list code that no validation list holds", kL.c_str(), "Cardiac,I999,1\n", true,
       {"/Lists.csv: notice: list \"Cardiac\" (Diagnosis of rule \"IsCardiac\") has 1 code that no validation list "
        "of Diagnosis holds: \"I999\""},
       0, 0},
      {"a procedure list code that no validation list holds", kL.c_str(), "Ops,P9,1\n", true,
       {"/Lists.csv: notice: list \"Ops\" (Procedure of rule \"Operated\") has 1 code that no validation list of "
        "Procedure holds: \"P9\""},
       0, 0},
      {"a NUL byte in a cell", kN.c_str(), std::string("SL_A,NP_A\nSL_B,NP\0B\n", 20), false,
       {"/ServiceLineToNPoC.csv:2: warning: a NUL byte in a cell: it stays part of the cell's text"}, 0, 1},
      {"a rule that no trigger row uses", kR.c_str(), "Spare,True,,,,,\n", true,
       {"/RuleDefs.csv: notice: rule \"Spare\" is defined but no trigger row names it"}, 0, 0},
      {"the procedure hierarchy missing", kL.c_str(), Erase(clean.at(kL), "ProcHier,P1,5\n"), false,
       {"/Lists.csv: error: named list \"ProcHier\" is missing: the APC and NAC modes cannot be prepared"}, 2, 2},
      {"both qualifier lists missing", kL.c_str(), Erase(Erase(clean.at(kL), "Approach,A1,\n"), "Site,S1,2\n"), false,
       {"/Lists.csv: error: named list \"Approach\" is missing: the APC and NAC modes cannot be prepared",
        "/Lists.csv: error: named list \"Site\" is missing: the APC and NAC modes cannot be prepared"},
       2, 2},
      {"the episode ranking missing", kL.c_str(), Erase(Erase(clean.at(kL), "KR_dom,SL_A,3\n"), "KR_dom,SL_B,7\n"),
       false, {"/Lists.csv: error: named list \"KR_dom\" is missing: the APC and NAC modes cannot be prepared"}, 2, 2},
      {"the spell ranking missing", kL.c_str(),
       Erase(Erase(clean.at(kL), "KR_dom_sp,SL_A,5\n"), "KR_dom_sp,SL_B,2\n"), false,
       {"/Lists.csv: error: named list \"KR_dom_sp\" is missing: the APC mode cannot be prepared"}, 2, 2},
      {"a validation list missing", kVl.c_str(), Erase(Erase(clean.at(kVl), "ICD,I210\n"), "ICD,I211\n"), false,
       {"/ValidationLists.csv: warning: APC mode: validation list \"ICD\" is missing, so \"Diagnosis\" is not checked",
        "/ValidationLists.csv: warning: NAC mode: validation list \"ICD\" is missing"},
       0, 1},
      {"a validation list of one mode missing", kVl.c_str(), Erase(clean.at(kVl), "CLASSPAT,1\n"), false,
       {"/ValidationLists.csv: warning: APC mode: validation list \"CLASSPAT\" is missing"}, 0, 1},
      {"no trigger rows for a mode", kT.c_str(), Erase(clean.at(kT), "NAC,Default,1,IsCardiac,SL_A,,Always,cardiac\n"),
       false, {"/TriggerAndRulesToHrg.csv: error: no trigger rows for mode \"NAC\": the NAC mode cannot be prepared"},
       2, 2},
      {"no Default variant for a mode", kT.c_str(),
       Erase(clean.at(kT), "NAC,Default,1,IsCardiac,SL_A,,Always,cardiac\n") +
           "NAC,Other,1,IsCardiac,SL_A,,Always,cardiac\n",
       false,
       {"/TriggerAndRulesToHrg.csv: error: the trigger rows of mode \"NAC\" have no variant \"Default\": the NAC "
        "mode cannot be prepared"},
       2, 2},
  };
}

// Runs the check command on one directory. Without a "--key-file" in `extra` the tool falls back
// on the build's key, and without "--plain" it looks for encrypted files.
ToolRun RunCheck(const std::string& directory, bool strict, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"check", directory};
  if (strict) args.push_back("--strict");
  // Appended as a block, so that an option and its value, such as "--key-file" and the path, stay
  // next to each other.
  args.insert(args.end(), extra.begin(), extra.end());
  return RunTool(args);
}

// Guards the base of the other tests: if the clean set had a warning of its own, the --strict
// statuses of the broken sets would prove nothing.
TEST(KrvTablesCheck, CleanSetHasOnlyItsHeadingNotice) {
  TableDirectory dir;
  WritePlain(dir, CleanSet());
  // Both runs must give 0, which shows that --strict does not count the heading notice.
  for (bool strict : {false, true}) {
    ToolRun run = RunCheck(dir.path(), strict, {"--plain"});
    EXPECT_EQ(run.status, 0) << run.Transcript();
    // Findings belong on standard output, so a run that could do its work leaves standard error
    // empty.
    EXPECT_EQ(run.err, "");
    // The leading ": " keeps a count such as "10 errors" from matching, and the line feed ends the
    // match after the singular "notice".
    EXPECT_NE(run.out.find(": 0 errors, 0 warnings, 1 notice\n"), std::string::npos) << run.Transcript();
  }
}

// Applies each case to the clean set, writes the result as plain sources and checks it twice. Only
// the expected parts are searched for, so a case may cause further findings without failing.
TEST(KrvTablesCheck, FindsEachProblemOfABrokenSet) {
  for (const CheckCase& c : CheckCases()) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so that one case's damage does not carry over into the next.
    auto set = CleanSet();
    // Has to come first, because the other two branches read the optional's value.
    if (!c.text) {
      // WritePlain then has nothing to write under this name, and the tool meets a missing file.
      set.erase(c.file);
    } else if (c.append) {
      // The new rows land after the clean ones. This relies on the clean text ending in a line
      // feed; otherwise the first new row would be glued to the last clean one.
      set[c.file] += *c.text;
    } else {
      set[c.file] = *c.text;
    }
    // Declared inside the loop, so a file left out in this case cannot be present from an earlier
    // one.
    TableDirectory dir;
    WritePlain(dir, set);
    // The expected parts bring their own leading "/". With the directory's slash kept, the wanted
    // text would contain "//" and depend on how the tool joins paths.
    const std::string shown = dir.path().substr(0, dir.path().size() - 1);  // without the trailing "/"
    for (bool strict : {false, true}) {
      // The same files serve both runs, so a difference in status can only come from --strict.
      ToolRun run = RunCheck(shown, strict, {"--plain"});
      EXPECT_EQ(run.status, strict ? c.strictStatus : c.status) << (strict ? "--strict\n" : "") << run.Transcript();
      for (const std::string& part : c.expected) {
        // "/Lists.csv:10: warning" becomes the directory followed by that text, which ties the
        // finding to the right file. A part without the slash, such as a summary count, is looked
        // for as it stands.
        std::string wanted = part.starts_with("/") ? shown + part : part;
        EXPECT_NE(run.out.find(wanted), std::string::npos) << "missing: " << wanted << "\n" << run.Transcript();
      }
    }
  }
}

// Without --plain the check reads the table files themselves, with the
// build's key or the key file's.
TEST(KrvTablesCheck, ReadsTableFilesWithTheirKey) {
  // Both rounds use the same tables and expect the same findings; only the key, and the way the
  // tool gets it, differs.
  auto set = CleanSet();
  // Row 10 of Lists, with a value that is not an integer. The code I211 is in the ICD validation
  // list, so the row causes this one warning and no extra notice about an unknown code.
  set[kL] += "Cardiac,I211,x\n";
  for (bool otherKey : {false, true}) {
    SCOPED_TRACE(otherKey ? "key file" : "build key");
    TableDirectory dir;
    // The build's key is taken with an explicit length of 16, so nothing depends on a terminating
    // NUL behind it.
    WriteEncrypted(dir, set, otherKey ? kOtherKey : std::string_view(kTableKey, 16));
    // The key file gets a directory of its own, so that it does not lie among the tables being
    // checked.
    TableDirectory keys;
    keys.WriteRaw("key", std::string(kOtherKey) + "\n");
    std::vector<std::string> extra;
    // In the other round the key file exists as well but is not named, so the build's key has to
    // be used.
    if (otherKey) extra = {"--key-file", keys.path() + "key"};
    ToolRun run = RunCheck(dir.path(), true, extra);
    // The single warning turns into status 1 because the run is strict.
    EXPECT_EQ(run.status, 1) << run.Transcript();
    // Messages name the encrypted file, while the row number still counts rows of the decrypted
    // text.
    EXPECT_NE(run.out.find("Lists.csv.enc:10: warning: value \"x\""), std::string::npos) << run.Transcript();
    EXPECT_NE(run.out.find(": 0 errors, 1 warning, 1 notice\n"), std::string::npos) << run.Transcript();
  }
}

// The tables are encrypted under one key and read under the build's. The garbled text must end as
// an error even without --strict, not as a set with odd contents.
TEST(KrvTablesCheck, WrongKeyDoesNotPassForATableSet) {
  TableDirectory dir;
  WriteEncrypted(dir, CleanSet(), kOtherKey);
  ToolRun run = RunCheck(dir.path(), false);
  EXPECT_EQ(run.status, 2) << run.Transcript();
  // Neither the key that was used nor the one that would have fitted may show up in the findings.
  EXPECT_EQ(run.out.find(kOtherKey), std::string::npos);
  EXPECT_EQ(run.out.find(std::string_view(kTableKey, 16)), std::string::npos);
}

// The directory holds X.csv files while the check expects X.csv.enc. The user should be told which
// option is missing, not only that the tables cannot be read.
TEST(KrvTablesCheck, PointsPlainSourcesAtPlainMode) {
  TableDirectory dir;
  WritePlain(dir, CleanSet());
  ToolRun run = RunCheck(dir.path(), false);
  EXPECT_EQ(run.status, 2) << run.Transcript();
  EXPECT_NE(run.out.find("check it with --plain"), std::string::npos) << run.Transcript();
}

TEST(KrvTablesCheck, PlainModeLeavesNoTemporaryFiles) {
  // The second directory stays empty on our side, so whatever is in it afterwards came from the
  // tool.
  TableDirectory dir, temporary;
  WritePlain(dir, CleanSet());
  // TMPDIR steers temporary files into the watched directory, where leftovers can be seen without
  // interference from other processes.
  ToolRun run = RunTool({"check", "--plain", dir.path()}, {"TMPDIR=" + temporary.path()});
  // Needed beside the emptiness check: a run that gave up early would leave the directory empty
  // too.
  EXPECT_EQ(run.status, 0) << run.Transcript();
  EXPECT_TRUE(fs::is_empty(temporary.path()));
}

// Covers a path that does not exist and one that exists but is a regular file; both must give the
// same message.
TEST(KrvTablesCheck, DirectoryThatIsNoneIsAnError) {
  TableDirectory dir;
  dir.WriteRaw("file", "x");
  for (const std::string& path : {dir.path() + "absent", dir.path() + "file"}) {
    ToolRun run = RunCheck(path, false, {"--plain"});
    EXPECT_EQ(run.status, 2) << run.Transcript();
    // A wrong argument is reported on standard error under the tool's name, unlike findings about
    // tables, which go to standard output.
    EXPECT_NE(run.err.find("krv-tables: check: \"" + path + "\" is not a directory"), std::string::npos)
        << run.Transcript();
  }
}

// The demo set is the first thing a new user checks: it must be clean.
TEST(KrvTablesCheck, DemoSetPassesStrictly) {
  // Strict, so that a single warning in the demo tables would fail the test.
  ToolRun plain = RunCheck(KRV_DEMO_TABLES, true, {"--plain"});
  EXPECT_EQ(plain.status, 0) << plain.Transcript();
  // The text stops at the comma because the number of notices is left open.
  EXPECT_NE(plain.out.find(": 0 errors, 0 warnings,"), std::string::npos) << plain.Transcript();

  TableDirectory out;
  // Takes the demo set through the way a user would go: the plain sources are built into table
  // files, which are then checked in their encrypted form.
  ToolRun build = RunTool({"build", KRV_DEMO_TABLES, out.path()});
  // Stops here on failure, since a check of an incomplete output directory would only add
  // misleading errors.
  ASSERT_EQ(build.status, 0) << build.Transcript();
  // Neither build nor check is given a key file, so both sides use the build's key.
  ToolRun encrypted = RunCheck(out.path(), true);
  EXPECT_EQ(encrypted.status, 0) << encrypted.Transcript();
  EXPECT_NE(encrypted.out.find(": 0 errors, 0 warnings,"), std::string::npos) << encrypted.Transcript();
}

}  // namespace
}  // namespace krv::testing
