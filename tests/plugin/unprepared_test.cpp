// The plug-in before any successful preparation, through the exports only.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_client.h"
#include "processor_krv.h"
#include "support/table_fixture.h"
#include "tables/reference_data.h"
#include "tables/table_key.h"

namespace {

using krv::testing::Process;

// These tests drive the exported functions while no table set is loaded, and pin the answers a
// host gets in that state. All of them rely on the process never having had a CS_Prepare that
// succeeds; the calls made here are all expected to fail, so the tests can run in any order. Until
// a preparation succeeds no grouping mode exists, so even "APC" and "NAC" get the error object
// below, and the schema lists no modes. The rest pins the buffer rules of CS_Process and
// CS_GetSchema and the text left by CS_LastPrepareMessage.
const std::string kUnknown =
    R"({"Field":"PLUGIN","Message":"Unknown grouping method, please use APC/NAC","Value":"","Index":"","Section":"episode"})";

TEST(UnpreparedTest, DescriptiveExports) {
  EXPECT_EQ(GetVersion(), 11);
  EXPECT_STREQ(CS_PluginName(), "KRV_2021");
  EXPECT_EQ(CS_VersionMjr(), 1);
  EXPECT_EQ(CS_VersionMnr(), 0);
  EXPECT_STREQ(CS_ProtocolFormat(), "JSON");
  EXPECT_STREQ(CS_Description(), "Halvern");
  PluginInfo info;
  // Filling the struct with a nonzero pattern first makes a field that Info leaves unset show up
  // as garbage instead of passing as zero or null.
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(Info(&info), &info);
  EXPECT_EQ(info.versionMajor, 1);
  EXPECT_EQ(info.versionMinor, 0);
  EXPECT_EQ(info.pluginName, CS_PluginName()) << "the same constant";
  EXPECT_STREQ(info.pluginKind, "Processor");
  EXPECT_EQ(info.protocolFormat, CS_ProtocolFormat());
  EXPECT_EQ(info.description, CS_Description());
  EXPECT_EQ(Info(nullptr), nullptr);
}

// The shape of a request is judged before its mode: "APC" without a "Spell" gives "{}", while
// "APC" with an empty "Spell" gives the unknown-mode answer. With a repeated "Group" the first one
// counts, even if the second has the wrong type. An episode without an "Id" still gets its entry,
// holding only "Success".
TEST(UnpreparedTest, ResponsesBeforePrepare) {
  struct Case {
    const char* name;
    const char* request;
    std::string expected;
  } cases[] = {
      {"null request", nullptr, "{}"},
      {"empty text", "", "{}"},
      {"syntax error", "{\"Group\":", "{}"},
      {"text after the value", R"({"Group":"APC","Spell":{}} x)", "{}"},
      {"two values", R"({"Group":"APC","Spell":{}}{})", "{}"},
      {"no Group", R"({"Spell":{"Episodes":[]}})", "{}"},
      {"root not an object", R"(["Group"])", "{}"},
      {"Group not a string", R"({"Group":1,"Spell":{}})", "{}"},
      {"Spell missing", R"({"Group":"APC"})", "{}"},
      {"Spell not an object", R"({"Group":"APC","Spell":[]})", "{}"},
      {"Episodes not an array", R"({"Group":"APC","Spell":{"Episodes":{}}})", "{}"},
      {"EpisodesX not an array", R"({"Group":"APC","Spell":{"EpisodesX":"e"}})", "{}"},
      {"episode not an object", R"({"Group":"APC","Spell":{"Episodes":[1]}})", "{}"},
      {"Group with escaped NUL is no Group", R"({"Group\u0000":"APC","Spell":{}})", "{}"},
      {"number too big", R"({"Group":"APC","Spell":{},"x":1e400})", "{}"},
      {"unknown mode", R"({"Group":"APC","Spell":{"Id":"S","Episodes":[{"Id":"E1"},{"x":"1"}]}})",
       R"({"Success":false,"Errors":[)" + kUnknown + R"(],"Episodes":[{"Id":"E1","Success":false},{"Success":false}]})"},
      {"no episodes", R"({"Group":"NAC","Spell":{}})", R"({"Success":false,"Errors":[)" + kUnknown + R"(],"Episodes":[]})"},
      {"whitespace around", " \n{\"Group\":\"x\",\"Spell\":{}}\t ",
       R"({"Success":false,"Errors":[)" + kUnknown + R"(],"Episodes":[]})"},
      {"second Group ignored", R"({"Group":"x","Group":1,"Spell":{}})",
       R"({"Success":false,"Errors":[)" + kUnknown + R"(],"Episodes":[]})"},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(4096, 'x');
    uint32_t n = CS_Process(7, c.request, buffer.data(), static_cast<int32_t>(buffer.size()));
    // Stops the test at a zero count, since n - 1 below is unsigned and would wrap to a huge
    // length and index.
    ASSERT_GT(n, 0u) << c.name;
    EXPECT_EQ(std::string(buffer.data(), n - 1), c.expected) << c.name;
    EXPECT_EQ(buffer[n - 1], '\0') << c.name;
    EXPECT_EQ(n, c.expected.size() + 1) << c.name;
  }
}

TEST(UnpreparedTest, DeeplyNestedRequestIsRejectedWithoutCrash) {
  // A million balanced brackets are well-formed JSON, so the answer is the unknown-mode one and
  // not "{}". A parser that recursed once per level could run out of stack here.
  std::string deep = "{\"Group\":\"APC\",\"Spell\":{},\"x\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
  EXPECT_EQ(Process(deep), R"({"Success":false,"Errors":[)" + kUnknown + R"(],"Episodes":[]})");
  std::string unbalanced = std::string(1000000, '[');
  EXPECT_EQ(Process(unbalanced), "{}");
}

// Every capacity from 256 to the length + 2: the count, the terminator and
// the bytes beyond the capacity.
TEST(UnpreparedTest, BufferSinkRules) {
  // Twelve episodes, each echoed in the answer, make it longer than the smallest capacity tried,
  // so that the loop below meets both cut and whole answers.
  std::string episodes;
  for (int i = 0; i < 12; ++i) episodes += std::string(i ? "," : "") + "{\"Id\":\"episode-" + std::to_string(i) + "\"}";
  const std::string request = R"({"Group":"none","Spell":{"Episodes":[)" + episodes + "]}}";
  const std::string full = Process(request);
  const uint32_t length = static_cast<uint32_t>(full.size());
  ASSERT_GT(length, 300u);
  for (uint32_t capacity = 256; capacity <= length + 2; ++capacity) {
    // The 16 extra bytes are allocated but not announced to the call, so a write past the capacity
    // changes a '#' instead of corrupting the heap.
    std::vector<char> buffer(capacity + 16, '#');
    uint32_t n = CS_Process(0, request.c_str(), buffer.data(), static_cast<int32_t>(capacity));
    // The answer fits only with its terminator, and only then does the count include it. A count
    // equal to the capacity therefore occurs on both sides: capacity length + 1 returns length + 1
    // for a whole answer, and capacity length returns length for a cut one. Only a count below the
    // capacity proves that nothing was cut.
    if (length + 1 <= capacity) {
      ASSERT_EQ(n, length + 1) << capacity;
      ASSERT_EQ(std::string(buffer.data(), length), full) << capacity;
      ASSERT_EQ(buffer[length], '\0') << capacity;
      for (uint32_t i = length + 1; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << capacity;
    } else {
      // A cut answer reports the full length without the terminator, which tells the caller to
      // retry with at least one byte more than that.
      ASSERT_EQ(n, length) << capacity;
      ASSERT_EQ(std::string(buffer.data(), capacity - 1), full.substr(0, capacity - 1)) << capacity;
      ASSERT_EQ(buffer[capacity - 1], '\0') << capacity;
      for (uint32_t i = capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << capacity;
    }
  }
}

// CS_Process refuses a null buffer or a capacity below 256 with a count of 0, whereas a cut answer
// has a nonzero count. At 256 the answer "{}" counts 3: two characters and the terminator.
TEST(UnpreparedTest, SmallOrMissingBuffer) {
  std::vector<char> buffer(300, '#');
  EXPECT_EQ(CS_Process(0, "{}", buffer.data(), 255), 0u);
  EXPECT_EQ(CS_Process(0, "{}", buffer.data(), -1), 0u);
  EXPECT_EQ(CS_Process(0, "{}", nullptr, 1000), 0u);
  // Has to run before the next call, which is the first one allowed to write.
  for (char c : buffer) ASSERT_EQ(c, '#');
  EXPECT_EQ(CS_Process(0, "{}", buffer.data(), 256), 3u);
  EXPECT_STREQ(buffer.data(), "{}");
}

// Unlike CS_Process, CS_GetSchema has no smallest capacity: null, zero or negative sizes are
// length queries, and a capacity of 1 yields just the terminator.
TEST(UnpreparedTest, SchemaBeforePrepare) {
  const std::string expected =
      R"({"SchemaHeader":{"Format":"SpellEpisode","Version":"1.4"},"SpellEpisode":{"Modes":[]}})";
  ASSERT_EQ(expected.size(), 86u);
  EXPECT_EQ(CS_GetSchema(nullptr, 0), 86u);
  std::vector<char> buffer(200, '#');
  EXPECT_EQ(CS_GetSchema(buffer.data(), -5), 86u);
  EXPECT_EQ(buffer[0], '#') << "a size query writes nothing";
  EXPECT_EQ(CS_GetSchema(buffer.data(), 200), 87u);
  EXPECT_EQ(std::string(buffer.data()), expected);
  EXPECT_EQ(CS_GetSchema(buffer.data(), 87), 87u);
  // One byte short: 85 characters and the terminator are written, and the count falls from 87 to
  // the bare length of 86.
  EXPECT_EQ(CS_GetSchema(buffer.data(), 86), 86u);
  EXPECT_EQ(std::string(buffer.data()), expected.substr(0, 85));
  EXPECT_EQ(CS_GetSchema(buffer.data(), 1), 86u);
  EXPECT_EQ(buffer[0], '\0');
}

TEST(UnpreparedTest, FailedFirstPrepare) {
  EXPECT_FALSE(CS_Prepare(nullptr));
  EXPECT_NE(std::string(CS_LastPrepareMessage()).find("no table directory"), std::string::npos);

  krv::testing::TableDirectory dir;
  krv::testing::WriteTables(dir, krv::testing::StandardTables());
  dir.Remove("Lists.csv.enc");
  EXPECT_FALSE(CS_Prepare(dir.path().c_str()));
  std::string message = CS_LastPrepareMessage();
  EXPECT_NE(message.find("\"Lists.csv.enc\""), std::string::npos) << message;
  EXPECT_NE(message.find(dir.path() + "Lists.csv.enc"), std::string::npos) << message;
  // The same message also carries this complaint, so the missing file is not the only problem
  // reported.
  EXPECT_NE(message.find("Rule missing from list table"), std::string::npos) << message;
  // Not even half of the build's key (which is not always the default one).
  EXPECT_EQ(message.find(std::string_view(krv::kTableKey, 8)), std::string::npos) << "never the key";
  // A failed load leaves the processor as it was before: no modes, and the schema still 86
  // characters long.
  EXPECT_EQ(Process(R"({"Group":"APC","Spell":{}})"), R"({"Success":false,"Errors":[)" + kUnknown + R"(],"Episodes":[]})");
  EXPECT_EQ(CS_GetSchema(nullptr, 0), 86u);

  std::string noSeparator = dir.path().substr(0, dir.path().size() - 1);
  EXPECT_FALSE(CS_Prepare(noSeparator.c_str()));
}

// The directory is joined to each file name as given: without its final
// separator all six files are missing, and one more line says why.
TEST(UnpreparedTest, ADirectoryWithoutItsSeparatorIsHintedAt) {
  krv::testing::TableDirectory dir;
  krv::testing::WriteTables(dir, krv::testing::StandardTables());
  const std::string noSeparator = dir.path().substr(0, dir.path().size() - 1);
  EXPECT_FALSE(CS_Prepare(noSeparator.c_str()));
  const std::string message = CS_LastPrepareMessage();
  const std::string hint = "error: the table directory \"" + noSeparator +
                           "\" does not end in a path separator, and the table files are in it: give \"" +
                           dir.path() + "\"\n";
  // Must hold before the subtraction below, which would wrap if the message were shorter than the
  // hint.
  ASSERT_TRUE(message.ends_with(hint)) << message;
  // The lines before it are the loader's, as they always were: one per file.
  const std::string before = message.substr(0, message.size() - hint.size());
  size_t lines = 0;
  for (std::string_view file : krv::ReferenceData::kTableFiles) {
    // The expected line stops after the last colon, leaving the reason that follows it unpinned.
    const std::string line = "error: " + std::string(file) + ": cannot open table file \"" + std::string(file) +
                             "\" at \"" + noSeparator + std::string(file) + "\": ";
    EXPECT_NE(before.find(line), std::string::npos) << line << "\n" << message;
  }
  // Counting line ends shows that nothing besides the one line per file precedes the hint.
  for (char c : before) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, krv::ReferenceData::kTableFiles.size()) << message;

  // No hint where the files are not there with the separator either.
  const std::string elsewhere = dir.path() + "absent";
  // This path lacks a separator too, but adding one would not lead to any tables, so the hint must
  // stay away.
  EXPECT_FALSE(CS_Prepare(elsewhere.c_str()));
  EXPECT_EQ(std::string(CS_LastPrepareMessage()).find("path separator"), std::string::npos);
  EXPECT_FALSE(CS_Prepare((dir.path() + "absent/").c_str()));
  EXPECT_EQ(std::string(CS_LastPrepareMessage()).find("path separator"), std::string::npos);
}

// Repeated calls return the same pointer, and the interface gives the same unprepared answers as
// the plain exports.
TEST(UnpreparedTest, GetPluginIsTheSameProcessor) {
  IProcessor* processor = GetPlugin();
  ASSERT_NE(processor, nullptr);
  EXPECT_EQ(processor, GetPlugin());
  std::vector<char> buffer(512);
  uint32_t n = processor->Process(0, R"({"Group":"x","Spell":{}})", buffer.data(), 512);
  EXPECT_EQ(std::string(buffer.data(), n - 1), R"({"Success":false,"Errors":[)" + kUnknown + R"(],"Episodes":[]})");
  EXPECT_EQ(processor->GetSchema(nullptr, 0), 86u);
}

}  // namespace
