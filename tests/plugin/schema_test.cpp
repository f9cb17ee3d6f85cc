/*
 * Prepares the processor from the standard tables and compares the schema it reports, character
 * for character, with a text built here piece by piece. Small helpers assemble the field objects,
 * those make up the two mode objects, and the modes go into the outer document. Because whole
 * strings are compared, the order of modes, fields and attributes counts as much as their values.
 * The same text then checks the size query, a cut copy and a second preparation.
 */
#include <gtest/gtest.h>

#include "plugin_client.h"
#include "processor_krv.h"
#include "support/table_fixture.h"

namespace {

// `attributes` goes in right after the type's closing quote, so it must be empty or begin with a
// comma: ("Procedure", "stringarray", `,"uppercase":"true"`) gives
// {"Name":"Procedure","Type":"stringarray","uppercase":"true"}.
std::string Field(const std::string& name, const std::string& type, const std::string& attributes = "") {
  return R"({"Name":")" + name + R"(","Type":")" + type + "\"" + attributes + "}";
}

TEST(SchemaTest, CompleteDocument) {
  krv::testing::TableDirectory dir;
  krv::testing::WriteTables(dir, krv::testing::StandardTables());
  ASSERT_TRUE(CS_Prepare(dir.path().c_str())) << CS_LastPrepareMessage();

  const std::string fixedOutput = Field("Id", "string") + "," + Field("Errors", "errorarray");
  const std::string inputSpell = R"("InputSpellFields":[)" +
                                 Field("Id", "string", R"(,"required":"true","persistOnCopy":"true")") + "]";
  const std::string common7 = R"(,"required":"true","default":"XXX","persistOnCopy":"true")";
  auto rdp = [](const char* value) {
    return std::string(R"(,"required":"true","default":")") + value + R"(","persistOnCopy":"true")";
  };
  // Here "persistOnCopy" stands before "default", the reverse of `common7` and `rdp`. The
  // comparison is textual, so the two orders must not be merged into one helper.
  const std::string age = R"(,"required":"true","persistOnCopy":"true","default":"25")";
  const std::string sex = R"(,"required":"true","persistOnCopy":"true","default":"1")";
  const std::string apcDiagnosis =
      R"(,"required":"true","requiredLimit":"1","uppercase":"true","persistOnCopy":"true","persistOnCopyLimit":"1")";
  const std::string nacDiagnosis = R"(,"uppercase":"true","persistOnCopy":"true","persistOnCopyLimit":"1")";
  const std::string procedure = R"(,"uppercase":"true")";

  // The delimiter j is needed because the description ends in `)"`, which would close a plain raw
  // string too early.
  const std::string apc =
      R"j({"Name":"APC","Description":"Admitted Patient Care (APC)","MaxEpisodes":87,"HideSpellOutput":false,)j" + inputSpell +
      R"(,"InputEpisodeFields":[)" + Field("Id", "string") + "," + Field("PROCODET", "string", common7) + "," +
      Field("Age", "string", age) + "," + Field("SEX", "string", sex) + "," + Field("CLASSPAT", "string", rdp("1")) + "," +
      Field("ADMIMETH", "string", rdp("11")) + "," + Field("MAINSPEF", "string", rdp("300")) + "," +
      Field("TRETSPEF", "string", rdp("300")) + "," + Field("Diagnosis", "stringarray", apcDiagnosis) + "," +
      Field("Procedure", "stringarray", procedure) + "]" + R"(,"OutputSpellFields":[)" + fixedOutput + "," +
      Field("DominantNpoc", "string") + "," + Field("DominantServiceLine", "string") + "]" +
      R"(,"OutputEpisodeFields":[)" + fixedOutput + "," + Field("DominantNpoc", "string") + "," +
      Field("DominantServiceLine", "string") + "," + Field("ServiceLine", "stringarray") + "]}";
  // Here ATTENDED and REFSOURC, without "persistOnCopy", take the place of CLASSPAT and ADMIMETH,
  // and the spell output has just the fixed fields.
  const std::string nac =
      R"j({"Name":"NAC","Description":"Non-Admitted Consultations (NAC)","MaxEpisodes":1,"HideSpellOutput":true,)j" + inputSpell +
      R"(,"InputEpisodeFields":[)" + Field("Id", "string") + "," + Field("PROCODET", "string", common7) + "," +
      Field("Age", "string", age) + "," + Field("SEX", "string", sex) + "," +
      Field("ATTENDED", "string", R"(,"required":"true","default":"5")") + "," +
      Field("REFSOURC", "string", R"(,"required":"true","default":"05")") + "," + Field("MAINSPEF", "string", rdp("300")) +
      "," + Field("TRETSPEF", "string", rdp("300")) + "," + Field("Diagnosis", "stringarray", nacDiagnosis) + "," +
      Field("Procedure", "stringarray", procedure) + "]" + R"(,"OutputSpellFields":[)" + fixedOutput + "]" +
      R"(,"OutputEpisodeFields":[)" + fixedOutput + "," + Field("DominantNpoc", "string") + "," +
      Field("DominantServiceLine", "string") + "]}";
  const std::string expected =
      R"({"SchemaHeader":{"Format":"SpellEpisode","Version":"1.4"},"SpellEpisode":{"Modes":[)" + apc + "," + nac + "]}}";

  EXPECT_EQ(krv::testing::Schema(), expected);
  // A size query returns the length without the terminator.
  EXPECT_EQ(CS_GetSchema(nullptr, 0), expected.size());
  std::vector<char> small(100, '#');
  // With too little room the result is still the full length, while the buffer gets 99 characters
  // and a NUL.
  EXPECT_EQ(CS_GetSchema(small.data(), 100), expected.size());
  EXPECT_EQ(std::string(small.data()), expected.substr(0, 99));

  // A second preparation leaves every list holding its names once.
  ASSERT_TRUE(CS_Prepare(dir.path().c_str()));
  EXPECT_EQ(krv::testing::Schema(), expected);
}

}  // namespace
