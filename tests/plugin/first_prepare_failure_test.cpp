// A first preparation whose tables load but whose APC mode fails: the modes
// stay registered, the APC field lists stay empty.

#include <gtest/gtest.h>

#include "plugin_client.h"
#include "processor_krv.h"
#include "support/table_fixture.h"

namespace {

// A set that loads but fails in one mode's own preparation must leave the other mode usable. This
// has to be the first CS_Prepare of the process: a mode that prepared before keeps its known field
// lists when a later preparation fails, and the empty lists checked here would then be filled.
TEST(FirstPrepareFailureTest, ApcWithoutSpellRanking) {
  krv::testing::TableDirectory dir;
  auto tables = krv::testing::StandardTables();
  std::string lists;
  // Every list is present except KR_dom_sp, so the tables load and APC preparation stops at that
  // one name, which the message must contain.
  for (std::string_view line : {"Approach,A1,", "Site,S1,2", "ProcHier,P1,5", "KR_dom,SL_A,3", "Cardiac,D1,1",
                                "Resp,D3,1", "Ops,P1,1", "Adult,70,1"}) {
    lists.append(line).append("\n");
  }
  tables["Lists.csv.enc"] = lists;
  WriteTables(dir, tables);
  EXPECT_FALSE(CS_Prepare(dir.path().c_str()));
  EXPECT_NE(std::string(CS_LastPrepareMessage()).find("KR_dom_sp"), std::string::npos);

  // D1 passes and D9 does not, so the one error carries Index 1, the position within Diagnosis.
  const std::string episode =
      R"({"Id":"E1","SpellId":"S","PROCODET":"XXX","Age":"40","SEX":"1","CLASSPAT":"1","ADMIMETH":"11",)"
      R"("MAINSPEF":"300","TRETSPEF":"300","Diagnosis":["D1","D9"]})";
  // Still checked, errors and flags written, but no output items.
  EXPECT_EQ(krv::testing::Process(R"({"Group":"APC","Spell":{"Id":"S","Episodes":[)" + episode + "]}}"),
            R"({"Success":true,"Id":"S","Episodes":[{"Id":"E1","Success":false,"Errors":[)"
            R"({"Field":"Diagnosis","Message":"is invalid","Value":"D9","Index":"1"}]}]})");
  // NAC prepared normally.
  EXPECT_EQ(krv::testing::Process(R"({"Group":"NAC","Spell":{"Episodes":[{"Id":"E1","PROCODET":"X","Age":"40","SEX":"1",)"
                                  R"("ATTENDED":"5","REFSOURC":"05","MAINSPEF":"300","TRETSPEF":"300","Diagnosis":["D1"]}]}})"),
            R"({"Success":true,"Episodes":[{"Id":"E1","Success":true,"DominantNpoc":"NP_A","DominantServiceLine":"NCB_OUT_A"}]})");
  // With the APC lists empty, only Id and Errors remain as output fields, and Id as the one
  // episode input.
  const std::string schema = krv::testing::Schema();
  EXPECT_NE(schema.find(R"j({"Name":"APC","Description":"Admitted Patient Care (APC)","MaxEpisodes":87,"HideSpellOutput":false,)j"
                        R"("InputSpellFields":[{"Name":"Id","Type":"string","required":"true","persistOnCopy":"true"}],)"
                        R"("InputEpisodeFields":[{"Name":"Id","Type":"string"}],)"
                        R"("OutputSpellFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"}],)"
                        R"("OutputEpisodeFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"}]})"),
            std::string::npos)
      << schema;
}

}  // namespace
