/*
 * Gives tests a temporary directory of encrypted table files and the plain CSV texts to fill it. A
 * test usually takes the map from StandardTables or TablesWithLists, changes some entries and
 * passes it to WriteTables, which has the directory encrypt and write them one by one. The
 * directory lasts as long as its object, so that object must outlive the loads that read from it.
 */
#include "support/table_fixture.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "tables/table_file_writer.h"
#include "tables/table_key.h"

namespace krv::testing {

namespace fs = std::filesystem;

// Two random numbers in the name keep test processes running side by side apart. The path ends in
// a slash because file names are appended to it directly.
TableDirectory::TableDirectory() {
  std::random_device random;
  fs::path dir = fs::temp_directory_path() /
                 ("krv-tables-" + std::to_string(random()) + "-" + std::to_string(random()));
  fs::create_directories(dir);
  path_ = dir.string() + "/";
}

// Takes the overload with an error code: an exception leaving a destructor would end the test
// program.
TableDirectory::~TableDirectory() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void TableDirectory::Write(std::string_view name, std::string_view plain) const {
  WriteRaw(name, EncryptTableText(plain, kTableKey));
}

void TableDirectory::WriteRaw(std::string_view name, std::string_view bytes) const {
  // Truncation lets a test write a name again, even with a shorter text, and leave nothing of the
  // old one.
  std::ofstream out(path_ + std::string(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Covers a failed open as well, since writing to a stream that did not open leaves it in its
  // failed state.
  if (!out) throw std::runtime_error("cannot write test table " + std::string(name));
}

// Removing a name that does not exist is no error.
void TableDirectory::Remove(std::string_view name) const {
  std::error_code ignored;
  fs::remove_all(path_ + std::string(name), ignored);
}

// The other three files keep their standard texts, so the directory still gets all six.
std::map<std::string, std::string> TablesWithLists(std::string lists) {
  std::map<std::string, std::string> tables = StandardTables();
  tables["Lists.csv.enc"] = std::move(lists);
  tables["RuleDefs.csv.enc"] = "";
  tables["TriggerAndRulesToHrg.csv.enc"] = "heading\n";
  return tables;
}

void WriteTables(const TableDirectory& directory, const std::map<std::string, std::string>& tables) {
  for (const auto& [name, plain] : tables) directory.Write(name, plain);
}

// Codes: diagnoses D1..D4, procedures P1..P3 (P1 heads nests), site S1,
// approach A1. Service lines SL_A (both modes), SL_B, SL_C.
std::map<std::string, std::string> StandardTables() {
  // In byte order the APC keys run 10, 2, 3, so an episode meeting all three conditions gets SL_B,
  // SL_A, SL_C. SL_B and SL_C tie at 7 in KR_dom but differ in KR_dom_sp, and SL_C has no row for
  // an output code.
  return {
      {"ValidationLists.csv.enc",
       "ADMIMETH,11\nADMIMETH,21\nAge,40\nAge,70\nSEX,1\nSEX,2\nMAINSPEF,300\nMAINSPEF,100\n"
       "CLASSPAT,1\nTRETSPEF,300\nTRETSPEF,100\nOPCS,P1\nOPCS,P2\nOPCS,P3\nOPCS,S1\nOPCS,A1\n"
       "ICD,D1\nICD,D2\nICD,D3\nICD,D4\nATTENDED,5\nREFSOURC,05\n"},
      {"Lists.csv.enc",
       "Approach,A1,\nSite,S1,2\nProcHier,P1,5\nProcHier,P2,9\nProcHier,P3,1\n"
       "KR_dom,SL_A,3\nKR_dom,SL_B,7\nKR_dom,SL_C,7\nKR_dom_sp,SL_A,5\nKR_dom_sp,SL_B,2\nKR_dom_sp,SL_C,1\n"
       "Cardiac,D1,1\nCardiac,D2,1\nResp,D3,1\nOps,P1,1\nOps,P2,1\nAdult,70,1\nAll,D1,1\n"},
      {"RuleDefs.csv.enc",
       "Name,Type,Item,First,Last,Threshold,List\n"
       "Always,True,,,,,\n"
       "IsCardiac,DataItemInList,Diagnosis,1,1,,Cardiac\n"
       "IsResp,DataItemInList,Diagnosis,1,20,,Resp\n"
       "Operated,DGVPInList,Procedure,,,,Ops\n"
       "Elderly,DataItemInList,Age,,,,Adult\n"},
      {"TriggerAndRulesToHrg.csv.enc",
       "Mode,Variant,Key,Entry,ServiceLine,Unused,Trigger,Label\n"
       "APC,Default,2,IsCardiac,SL_A,,Always,cardiac\n"
       "APC,Default,10,Operated,SL_B,,Always,surgery\n"
       "APC,Default,3,IsResp,SL_C,,Always,respiratory\n"
       "NAC,Default,1,IsCardiac,SL_A,,Always,cardiac\n"
       "NAC,Default,2,IsResp,SL_C,,Always,respiratory\n"},
      {"ServiceLineToNPoC.csv.enc", "SL_A,NP_A\nSL_B,NP_B\nSL_C,NP_C\n"},
      {"ServiceLineToOutputCode.csv.enc", "SL_A,OUT_A\nSL_B,OUT_B\nNCBSL_A,NCB_OUT_A\n"},
  };
}

}  // namespace krv::testing
