// The option values that the tools read alike: counts and sizes within
// their ranges, choices among words, and the words of a refusal.

#include "common/option_value.h"

#include <cstdint>
#include <optional>
#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/tool_error.h"

namespace krv::testing {
namespace {

TEST(OptionValueTest, SizesTakeABinarySuffixAndStayInRange) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;  // none: refused
  };
  // 2^40 bytes, which is 1024G and the 1099511627776 of the refusal. The bound is inclusive and
  // applies to the bytes after the suffix is worked in, so 1024G passes and 1025G does not.
  const uint64_t maximum = uint64_t{1} << 40;
  // 17179869184G is 2^34 times 2^30, or 2^64, which would wrap to 0 in 64 bits; the number without
  // a suffix after it is 2^64 itself.
  const Case cases[] = {
      {"4096", 4096},
      {"64K", 64 << 10},
      {"64k", 64 << 10},
      {"256M", uint64_t{256} << 20},
      {"1G", uint64_t{1} << 30},
      {"1024G", maximum},
      {"1025G", std::nullopt},
      // Large enough to wrap to a small number once shifted.
      {"17179869184G", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"255", std::nullopt},
      {"256", 256},
      {"", std::nullopt},
      {"K", std::nullopt},
      {"1T", std::nullopt},
      {"1.5G", std::nullopt},
      {"-1", std::nullopt},
      {" 1K", std::nullopt},
  };
  for (const Case& c : cases) {
    try {
      const uint64_t value = tools::ParseSize("--response-memory", c.text, 256, maximum);
      // Both outcomes are covered: a text that should be refused but is taken fails here against
      // the empty optional, and a valid one that is refused fails in the handler.
      EXPECT_EQ(std::optional<uint64_t>(value), c.value) << c.text;
    } catch (const tools::UsageError& error) {
      EXPECT_EQ(c.value, std::nullopt) << c.text;
      EXPECT_EQ(std::string(error.what()), "--response-memory needs a size from 256 to 1099511627776 bytes (a "
                                           "suffix K, M or G may follow), not \"" + std::string(c.text) + "\"");
    }
  }
}

TEST(OptionValueTest, CountsAreWholeNumbersInRange) {
  EXPECT_EQ(tools::ParseCount("-j", "256", 1, 256), 256u);
  for (const char* text : {"257", "0", "", "4x", "1e2", "+4"}) {
    try {
      tools::ParseCount("-j", text, 1, 256);
      // ADD_FAILURE records the failure and goes on, so the remaining texts are still tried; FAIL
      // would leave the test.
      ADD_FAILURE() << text << " was taken";
    } catch (const tools::UsageError& error) {
      EXPECT_EQ(std::string(error.what()), "-j needs a whole number from 1 to 256, not \"" + std::string(text) + "\"");
    }
  }
}

TEST(OptionValueTest, AChoiceIsOneOfItsWordsExactly) {
  EXPECT_EQ(tools::ParseChoice("--mode", "NAC", {"APC", "NAC"}), "NAC");
  struct Case {
    const char* text;
    std::initializer_list<std::string_view> choices;
    const char* message;
  };
  // Matching respects letter case. The message joins the last two words with "or" and earlier ones
  // with commas.
  const Case cases[] = {
      {"apc", {"APC", "NAC"}, "--mode must be APC or NAC, not \"apc\""},
      {"", {"APC", "NAC"}, "--mode must be APC or NAC, not \"\""},
      {"x", {"a", "b", "c"}, "--mode must be a, b or c, not \"x\""},
  };
  for (const Case& c : cases) {
    try {
      tools::ParseChoice("--mode", c.text, c.choices);
      ADD_FAILURE() << c.text << " was taken";
    } catch (const tools::UsageError& error) {
      EXPECT_STREQ(error.what(), c.message) << c.text;
    }
  }
}

// A suffix is used if it divides the size exactly: 3 << 20 is 3M, but 1536 would be 1.5K and stays
// a plain number, as does 0.
TEST(OptionValueTest, ShowSizeUsesTheLargestWholeSuffix) {
  EXPECT_EQ(tools::ShowSize(uint64_t{1} << 30), "1G");
  EXPECT_EQ(tools::ShowSize(uint64_t{3} << 20), "3M");
  EXPECT_EQ(tools::ShowSize(1536), "1536");
  EXPECT_EQ(tools::ShowSize(2048), "2K");
  EXPECT_EQ(tools::ShowSize(0), "0");
}

}  // namespace
}  // namespace krv::testing
