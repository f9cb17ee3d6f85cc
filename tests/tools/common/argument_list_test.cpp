// How the tools' option parsers read a command line: which arguments carry
// an attached "=value", and where a value comes from otherwise.

#include "common/argument_list.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/tool_error.h"

namespace krv::testing {
namespace {

using tools::ArgumentList;

// The next option's value, the way the tools' parsers read it.
std::string NextValue(ArgumentList& arguments) {
  std::string_view name = arguments.Take();
  const std::optional<std::string_view> attached = ArgumentList::DetachValue(&name);
  return arguments.Value(name, attached);
}

TEST(ArgumentListTest, DetachesOnlyTheValueOfALongOption) {
  struct Case {
    std::string_view argument, name;
    std::optional<std::string_view> value;
  };
  const Case cases[] = {
      {"--mode=APC", "--mode", "APC"},
      {"--mode=", "--mode", ""},                 // an empty value is still a value
      {"--why=a=b", "--why", "a=b"},             // split at the first '=' only
      {"--tables", "--tables", std::nullopt},
      {"-j=4", "-j=4", std::nullopt},            // short options are the caller's own
      {"name=value", "name=value", std::nullopt},  // an input, not an option
      {"--", "--", std::nullopt},
      {"-", "-", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string_view name = c.argument;
    const std::optional<std::string_view> value = ArgumentList::DetachValue(&name);
    EXPECT_EQ(name, c.name) << "argument " << c.argument;
    EXPECT_EQ(value, c.value) << "argument " << c.argument;
  }
}

TEST(ArgumentListTest, TakesAValueFromTheNextArgumentUnlessOneIsAttached) {
  std::vector<std::string> texts = {"tool", "sub", "--tables", "dir", "--mode=NAC", "--output"};
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  ArgumentList arguments(static_cast<int>(argv.size()), argv.data(), 2);

  EXPECT_EQ(NextValue(arguments), "dir");
  EXPECT_EQ(NextValue(arguments), "NAC");
  EXPECT_FALSE(arguments.done());  // the attached value took nothing further
  EXPECT_EQ(arguments.Peek(), "--output");
  try {
    NextValue(arguments);
    FAIL() << "a missing value was not refused";
  } catch (const tools::UsageError& error) {
    EXPECT_STREQ(error.what(), "--output needs a value");
  }
  EXPECT_TRUE(arguments.done());
}

}  // namespace
}  // namespace krv::testing
