// JsonText, the writer of krv-synth's requests: the separators and the
// escaping of texts are those of the workload files, which are benchmark
// inputs and keep their bytes.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "json_text.h"

namespace krv::synth {
namespace {

// Drives JsonText through its calls and compares the finished text exactly, so a changed separator
// or escape fails here even where a JSON parser would see no difference. One test runs a table of
// texts through String; the others cover member order and nesting, reuse after Clear, and the
// exception for a misplaced call.
struct EscapeCase {
  const char* name;
  std::string_view text;
  const char* expected;
};

TEST(JsonTextTest, EscapesTextsAsTheWorkloadsHaveThem) {
  // Control characters take the four-digit form with upper-case hex, never a short form such as
  // \n, while a slash, 0x7F and higher bytes pass unchanged. The NUL case gives its length because
  // a view made from a plain literal would end at the NUL: its 3 bytes become 10 characters,
  // quotes included.
  const EscapeCase cases[] = {
      {"plain", "A01.1", R"("A01.1")"},
      {"empty", "", R"("")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"NUL", std::string_view("A\0X", 3), R"("A\u0000X")"},
      {"tab, line feed, return", "\t\n\r", R"("\u0009\u000A\u000D")"},
      {"backspace, form feed", "\b\f", R"("\u0008\u000C")"},
      {"other controls", "\x01\x1F", R"("\u0001\u001F")"},
      {"slash and delete", "/\x7F", "\"/\x7F\""},
      {"bytes from 0x80", "\xC3\xA9\xFF", "\"\xC3\xA9\xFF\""},
  };
  for (const EscapeCase& c : cases) {
    JsonText json;
    json.BeginArray();
    json.String(c.text);
    json.EndArray();
    EXPECT_EQ(json.text(), std::string("[") + c.expected + "]") << c.name;
  }
}

TEST(JsonTextTest, WritesMembersInOrderWithDuplicatesAndEscapedNames) {
  JsonText json;
  json.BeginObject();
  // The length 6 keeps the NUL in the name, which makes it differ from the two plain "Group"
  // members; those both stay, in call order.
  json.Member(std::string_view("Group\0", 6), "NAC");
  json.Member("Group", "APC");
  json.Member("Group", "NAC");
  json.Key("MaxErrors");
  json.Number(50);
  json.Key("Spell");
  json.Null();
  json.Member("Codes", std::vector<std::string>{"A", "B"});
  json.Member("None", std::vector<std::string>{});
  json.Key("Nested");
  json.BeginObject();
  json.Key("List");
  json.BeginArray();
  json.String("x");
  json.Number(-5);
  json.Null();
  json.EndArray();
  json.EndObject();
  json.EndObject();
  EXPECT_EQ(json.text(),
            R"({"Group\u0000":"NAC","Group":"APC","Group":"NAC","MaxErrors":50,"Spell":null,)"
            R"("Codes":["A","B"],"None":[],"Nested":{"List":["x",-5,null]}})");
}

TEST(JsonTextTest, ClearStartsANewText) {
  JsonText json;
  json.BeginObject();
  json.Member("Id", "1");
  json.EndObject();
  // Without this the first object would still be in the text compared below.
  json.Clear();
  json.BeginObject();
  json.Member("Id", "2");
  json.EndObject();
  EXPECT_EQ(json.text(), R"({"Id":"2"})");
}

TEST(JsonTextTest, ACallOutOfPlaceThrows) {
  JsonText json;
  json.BeginObject();
  EXPECT_THROW(json.Number(1), std::logic_error);  // a value where a name belongs
}

}  // namespace
}  // namespace krv::synth
