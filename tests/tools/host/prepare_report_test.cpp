/*
 * Checks how a report splits the plug-in's message into lines and how it builds the text for a
 * failed preparation from them. The message may be null or empty, which leaves no lines, and then
 * the caller's NoReason choice decides the wording.
 */
#include "host/prepare_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace krv::host {
namespace {

TEST(PrepareReportTest, TheMessageIsCutIntoItsLines) {
  struct Case {
    const char* name;
    const char* message;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"none", nullptr, {}},
      {"empty", "", {}},
      {"one line without its line feed", "cannot open Lists.csv.enc", {"cannot open Lists.csv.enc"}},
      {"carriage returns and empty lines dropped", "a\r\n\r\n\nb\n", {"a", "b"}},
      {"a lone carriage return is an empty line", "\r\nc", {"c"}},
  };
  for (const Case& c : cases) {
    const PrepareReport report(false, "tables/", c.message);
    EXPECT_EQ(report.messages(), c.lines) << c.name;
  }
}

TEST(PrepareReportTest, TheFailureNamesTheDirectoryAndEveryReason) {
  const PrepareReport reasons(false, "t/", "first\nsecond\n");
  // With reasons present the choice makes no difference: both values must give the same text. The
  // first line has no program name, while each reason after it starts with one.
  for (PrepareReport::NoReason noReason : {PrepareReport::NoReason::kSay, PrepareReport::NoReason::kLeaveOut}) {
    EXPECT_EQ(reasons.Failure("krv-group", noReason),
              "cannot prepare the tables in \"t/\":\nkrv-group:   first\nkrv-group:   second");
  }
  const PrepareReport none(false, "t/", "");
  EXPECT_EQ(none.Failure("krv-serve", PrepareReport::NoReason::kSay),
            "cannot prepare the tables in \"t/\":\nkrv-serve:   (the plug-in gave no reason)");
  // With the reason left out, the text ends at the colon, without a line feed.
  EXPECT_EQ(none.Failure("krv-group", PrepareReport::NoReason::kLeaveOut), "cannot prepare the tables in \"t/\":");
  EXPECT_FALSE(none.prepared());
  EXPECT_EQ(none.directory(), "t/");
  EXPECT_TRUE(PrepareReport(true, "t/", "").prepared());
}

}  // namespace
}  // namespace krv::host
