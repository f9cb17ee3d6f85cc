// krv-group explain, run as a process, on requests nested far deeper than
// any stack could follow: the member that carries the depth is ignored by
// grouping, and asking "why not?" (which sets the request's "WhyNot") must
// explain such a request as the export does, with no walk that recurses on
// the depth.

#include <gtest/gtest.h>

#include <string>

#include "group_run.h"
#include "plugin/plugin_client.h"
#include "processor_krv.h"
#include "support/table_fixture.h"

namespace krv::testing {
namespace {

constexpr size_t kDepth = 200000;

std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string Episode(const std::string& extra) {
  return R"({"Id":"E1","SpellId":"S1","PROCODET":"X","Age":"40","SEX":"1","CLASSPAT":"1","ADMIMETH":"11",)"
         R"("MAINSPEF":"300","TRETSPEF":"300","Diagnosis":["D1"],"Procedure":["P1"])" + extra + "}";
}

TEST(ExplainCommandTest, WhyNotOnARequestNestedTwoHundredThousandDeep) {
  TableDirectory tables, scratch;
  WriteTables(tables, StandardTables());
  const std::string deep = Nested(kDepth);
  const std::string spell = R"("Spell":{"Id":"S1","Episodes":[)" + Episode("") + "]}";
  struct Case {
    const char* name;
    std::string request;
    std::string asked;  // the request as the explanation's --why makes it
  } cases[] = {
      {"an ignored root member", R"({"Group":"APC","Deep":)" + deep + "," + spell + "}",
       R"({"Group":"APC","Deep":)" + deep + "," + spell + R"(,"WhyNot":["SL_C"]})"},
      {"an ignored episode member",
       R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[)" + Episode(R"(,"Deep":)" + deep) + "]}}",
       R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[)" + Episode(R"(,"Deep":)" + deep) +
           R"(]},"WhyNot":["SL_C"]})"},
      {"the request's own WhyNot", R"({"Group":"APC",)" + spell + R"(,"WhyNot":)" + deep + "}",
       R"({"Group":"APC",)" + spell + R"(,"WhyNot":["SL_C"]})"},
  };
  ASSERT_TRUE(CS_Prepare(tables.path().c_str())) << CS_LastPrepareMessage();
  for (const Case& c : cases) {
    scratch.WriteRaw("deep.json", c.request + "\n");
    const GroupRun json =
        RunKrvGroup({"explain", "--tables", tables.path(), "--why", "SL_C", "--json", scratch.path() + "deep.json"});
    ASSERT_EQ(json.exitStatus, 0) << c.name << ": " << json.err;
    EXPECT_EQ(json.out, Explain(c.asked) + "\n") << c.name;
    const GroupRun text =
        RunKrvGroup({"explain", "--tables", tables.path(), "--why", "SL_C", scratch.path() + "deep.json"});
    ASSERT_EQ(text.exitStatus, 0) << c.name << ": " << text.err;
    EXPECT_NE(text.out.find("  Why not SL_C:\n"), std::string::npos) << c.name << ":\n" << text.out;
    const GroupRun all =
        RunKrvGroup({"explain", "--tables", tables.path(), "--why", "all", scratch.path() + "deep.json"});
    ASSERT_EQ(all.exitStatus, 0) << c.name << ": " << all.err;
    EXPECT_NE(all.out.find("  Why not SL_C:\n"), std::string::npos) << c.name << ":\n" << all.out;
  }
}

}  // namespace
}  // namespace krv::testing
