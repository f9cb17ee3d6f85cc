// Bad requests and broken table sets through the exports. Every case must get
// its documented answer, and the plug-in must stay usable afterwards: a bad
// request changes nothing, a failed CS_Prepare is mended by the next good one.
// The big cases (a million levels of nesting, 100 MB of text, 100,000
// episodes) bound nothing by the clock; they only have to finish, in memory
// proportional to the request.
//
// All tests of this binary share the one plug-in instance, so every test
// starts from a good preparation of the standard fixture tables.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_client.h"
#include "processor_krv.h"
#include "tables/table_file_writer.h"
#include "tables/table_key.h"
#include "support/table_fixture.h"

namespace {

using krv::testing::Process;
using krv::testing::TableDirectory;

constexpr size_t kMillion = 1000000;
constexpr size_t kHundredMegabytes = 100u << 20;
constexpr int kHundredThousand = 100000;
constexpr uint32_t kSchemaSizeUnprepared = 86;  // the schema without modes

std::string Repeat(std::string_view text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out.append(text);
  return out;
}

// Replaces the one occurrence of `from` in `text`; fails the test when there
// is none, so that a changed response cannot make a case pass vacuously.
std::string ReplaceOnce(std::string text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "\"" << from << "\" not in " << text.substr(0, 2000);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string ApcEpisode(const std::string& id, const std::string& diagnoses = R"("D1","D3")",
                       const std::string& extra = "") {
  return R"({"Id":")" + id + R"(","SpellId":"S","PROCODET":"XXX","Age":"40","SEX":"1","CLASSPAT":"1",)"
         R"("ADMIMETH":"11","MAINSPEF":"300","TRETSPEF":"300","Diagnosis":[)" + diagnoses +
         R"(],"Procedure":["P1","S1"])" + extra + "}";
}

std::string NacEpisode(const std::string& id) {
  return R"({"Id":")" + id + R"(","PROCODET":"XXX","Age":"40","SEX":"1","ATTENDED":"5","REFSOURC":"05",)"
         R"("MAINSPEF":"300","TRETSPEF":"300","Diagnosis":["D1","D3"]})";
}

std::string Spell(const std::string& group, const std::string& episodes, const std::string& rootExtra = "") {
  return R"({"Group":")" + group + R"(","Spell":{"Id":"S","Episodes":[)" + episodes + "]}" + rootExtra + "}";
}

// A spell of `count` episodes E0, E1, ... built by `episode`.
std::string ManyEpisodes(const std::string& group, int count, const std::function<std::string(const std::string&)>& episode) {
  std::string episodes;
  for (int i = 0; i < count; ++i) {
    if (i > 0) episodes.push_back(',');
    episodes.append(episode("E" + std::to_string(i)));
  }
  return Spell(group, episodes);
}

// The expected response for `count` such episodes, from the response for two:
// the first episode object as it is, the second as the pattern of all later
// ones (a later episode only differs by its "Id"). The spell's own members
// are those of two alike episodes.
std::string ExpectedForMany(const std::string& group, int count,
                            const std::function<std::string(const std::string&)>& episode) {
  const std::string two = Process(ManyEpisodes(group, 2, episode));
  const size_t first = two.find(R"({"Id":"E0")");
  const size_t second = two.find(R"(,{"Id":"E1")");
  const size_t end = two.rfind("]}");
  EXPECT_TRUE(first != std::string::npos && second != std::string::npos && end != std::string::npos) << two;
  if (first == std::string::npos || second == std::string::npos || end == std::string::npos) return two;
  const std::string later = two.substr(second, end - second);
  std::string expected = two.substr(0, second);
  for (int i = 1; i < count; ++i) {
    expected.append(ReplaceOnce(later, R"("Id":"E1")", "\"Id\":\"E" + std::to_string(i) + "\""));
  }
  expected.append(two.substr(end));
  return expected;
}

// The count, terminator and canary rules for one response into a small buffer.
void CheckSmallBuffer(const std::string& name, const std::string& request, const std::string& full) {
  constexpr uint32_t kCapacity = 4096;
  constexpr size_t kCanary = 64;
  std::vector<char> buffer(kCapacity + kCanary, '#');
  const uint32_t n = CS_Process(0, request.c_str(), buffer.data(), static_cast<int32_t>(kCapacity));
  const bool fits = full.size() + 1 <= kCapacity;
  EXPECT_EQ(n, fits ? full.size() + 1 : full.size()) << name;
  const size_t kept = fits ? full.size() : kCapacity - 1;
  EXPECT_EQ(std::string_view(buffer.data(), kept), std::string_view(full).substr(0, kept)) << name;
  EXPECT_EQ(buffer[kept], '\0') << name;
  for (size_t i = kCapacity; i < buffer.size(); ++i) {
    ASSERT_EQ(buffer[i], '#') << name << ": byte " << i << " beyond the capacity was written";
  }
}

// The standard tables, written once and kept for the whole run.
const TableDirectory& GoodTables() {
  static const TableDirectory tables;
  static const bool written = (krv::testing::WriteTables(tables, krv::testing::StandardTables()), true);
  static_cast<void>(written);
  return tables;
}

const std::string kProbe = Spell("APC", ApcEpisode("E1", R"("D1","D3")", ""));

const std::string kUnknownProbeResponse =
    R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Unknown grouping method, please use APC/NAC",)"
    R"("Value":"","Index":"","Section":"episode"}],"Episodes":[{"Id":"E1","Success":false}]})";

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CS_Prepare(GoodTables().path().c_str())) << CS_LastPrepareMessage();
    baseline_ = Process(kProbe);
    ASSERT_EQ(baseline_.find("Unknown"), std::string::npos) << baseline_;
  }

  std::string baseline_;
};

// ---------------------------------------------------------------------------
// Requests

TEST_F(FaultTest, BadRequests) {
  using Text = std::function<std::string()>;
  struct Case {
    const char* name;
    Text request;
    Text expected;  // the response, often as that of an equivalent well-formed request
  };
  auto same = [](std::string request) { return [request] { return Process(request); }; };
  auto literal = [](std::string response) { return [response] { return response; }; };
  auto apc = [](const std::string& extra, const std::string& rootExtra = "") {
    return Spell("APC", ApcEpisode("E1", R"("D1","D3")", extra), rootExtra);
  };
  auto withDiagnoses = [](const std::string& diagnoses) { return Spell("APC", ApcEpisode("E1", diagnoses)); };
  auto apcOf = [](const std::string& id) { return ApcEpisode(id); };
  auto nacOf = [](const std::string& id) { return NacEpisode(id); };
  const std::string hugeText(kHundredMegabytes, 'x');

  const Case cases[] = {
      // Nesting: parsed without recursion, then ignored where it stands.
      {"array nested a million levels deep as an episode item",
       [&] { return apc(R"(,"Loopback1":)" + std::string(kMillion, '[') + std::string(kMillion, ']')); },
       same(apc(""))},
      {"object nested a million levels deep as a spell item",
       [&] {
         return R"({"Group":"APC","Spell":{"Deep":)" + Repeat(R"({"a":)", kMillion) + "1" +
                std::string(kMillion, '}') + R"(,"Id":"S","Episodes":[)" + ApcEpisode("E1") + "]}}";
       },
       same(apc(""))},
      {"a million unclosed brackets inside an episode", [&] { return apc(R"(,"x":)" + std::string(kMillion, '[')); },
       literal("{}")},

      // 100 MB: a huge text echoed back, and one in a member that is ignored.
      {"100 MB item echoed through ExtraEpisodeItems",
       [&] { return apc(R"(,"Loopback1":")" + hugeText + "\"", R"(,"ExtraEpisodeItems":["Loopback1"])"); },
       [&] {
         return ReplaceOnce(Process(apc(R"(,"Loopback1":"x")", R"(,"ExtraEpisodeItems":["Loopback1"])")),
                            R"("Loopback1":"x")", R"("Loopback1":")" + hugeText + "\"");
       }},
      {"100 MB value of an ignored root member", [&] { return apc("", R"(,"Padding":")" + hugeText + "\""); },
       same(apc(""))},
      {"100 MB spell item name",
       [&] { return ReplaceOnce(apc(""), R"("Id":"S")", R"("Id":"S",")" + hugeText + R"(":"v")"); },
       same(apc(""))},

      // Many episodes: every one is written, in order.
      {"APC spell of 100,000 episodes", [&] { return ManyEpisodes("APC", kHundredThousand, apcOf); },
       [&] { return ExpectedForMany("APC", kHundredThousand, apcOf); }},
      {"NAC spell of 100,000 episodes: only the first is grouped",
       [&] { return ManyEpisodes("NAC", kHundredThousand, nacOf); },
       [&] { return ExpectedForMany("NAC", kHundredThousand, nacOf); }},

      // Long code lists: rules look at their positions only, checks at all.
      {"Diagnosis list of 100,000 valid entries",
       [&] { return withDiagnoses(R"("D1")" + Repeat(R"(,"D3")", kHundredThousand - 1)); },
       same(withDiagnoses(R"("D1","D3")"))},
      {"Diagnosis list of 100,000 entries, every second one unknown",
       [&] { return withDiagnoses(R"("D1")" + Repeat(R"(,"D9","D3")", kHundredThousand / 2 - 1) + R"(,"D9")"); },
       [&] {
         std::string errors;
         for (int i = 1; i < kHundredThousand; i += 2) {
           if (i > 1) errors.push_back(',');
           errors.append(R"({"Field":"Diagnosis","Message":"is invalid","Value":"D9","Index":")" + std::to_string(i) +
                         "\"}");
         }
         return ReplaceOnce(Process(withDiagnoses(R"("D1","D9")")),
                            R"({"Field":"Diagnosis","Message":"is invalid","Value":"D9","Index":"1"})", errors);
       }},

      // Escaped NUL characters: a text ends at the first one; a root member
      // name does not match with one in it.
      {"NUL in the Group value", [&] { return Spell("APC\\u0000NAC", ApcEpisode("E1")); }, same(apc(""))},
      {"NUL in a code", [&] { return ReplaceOnce(apc(""), R"("Age":"40")", R"("Age":"40\u0000junk")"); },
       same(apc(""))},
      {"NUL in a list element", [&] { return withDiagnoses(R"("D1\u0000D9","D3")"); }, same(apc(""))},
      {"a code that is only a NUL", [&] { return ReplaceOnce(apc(""), R"("SEX":"1")", R"("SEX":"\u0000")"); },
       same(ReplaceOnce(apc(""), R"("SEX":"1")", R"("SEX":"")"))},
      {"NUL after the Episodes prefix", [&] { return ReplaceOnce(apc(""), R"("Episodes":)", R"("Episodes\u0000more":)"); },
       same(apc(""))},
      {"NUL in the Spell member name", [&] { return ReplaceOnce(apc(""), R"("Spell":)", R"("Spell\u0000":)"); },
       literal("{}")},

      // Bytes that are not UTF-8 are copied through unchanged; outside a
      // string they are a syntax error.
      {"invalid UTF-8 in an echoed Id", [&] { return ReplaceOnce(apc(""), R"("Id":"E1")", "\"Id\":\"\xFF\xFE\""); },
       [&] { return ReplaceOnce(Process(apc("")), R"("Id":"E1")", "\"Id\":\"\xFF\xFE\""); }},
      {"invalid UTF-8 in a code that is reported",
       [&] { return withDiagnoses("\"D1\",\"\xC3\x28\",\"\xE2\x82\",\"\xC0\xAF\""); },
       [&] {
         std::string response = Process(withDiagnoses(R"("D1","Y1","Y2","Y3")"));
         response = ReplaceOnce(response, R"("Value":"Y1")", "\"Value\":\"\xC3\x28\"");
         response = ReplaceOnce(response, R"("Value":"Y2")", "\"Value\":\"\xE2\x82\"");
         return ReplaceOnce(response, R"("Value":"Y3")", "\"Value\":\"\xC0\xAF\"");
       }},
      {"surrogate pair decoded to UTF-8",
       [&] { return ReplaceOnce(apc(""), R"("Id":"E1")", R"("Id":"\ud83d\ude00")"); },
       [&] { return ReplaceOnce(Process(apc("")), R"("Id":"E1")", "\"Id\":\"\xF0\x9F\x98\x80\""); }},
      {"lone high surrogate", [&] { return ReplaceOnce(apc(""), R"("Id":"E1")", R"("Id":"\ud800")"); }, literal("{}")},
      {"invalid UTF-8 between tokens", [&] { return ReplaceOnce(apc(""), R"(,"Spell")", "\xFF,\"Spell\""); },
       literal("{}")},

      // Numbers: ignored wherever they stand, unless the text is not valid
      // JSON because the number does not fit a double.
      {"1e400 as an episode item", [&] { return apc(R"(,"Age2":1e400)"); }, literal("{}")},
      {"-1e400 as a spell item", [&] { return ReplaceOnce(apc(""), R"("Id":"S")", R"("Id":"S","n":-1e400)"); },
       literal("{}")},
      {"a 400-digit MaxErrors", [&] { return apc("", R"(,"MaxErrors":1)" + std::string(400, '0')); }, literal("{}")},
      {"1e-400 underflows to zero", [&] { return apc(R"(,"Age2":1e-400)"); }, same(apc(""))},
      {"2^64 becomes a double", [&] { return apc(R"(,"Age2":18446744073709551616)", R"(,"MaxErrors":-9223372036854775809)"); },
       same(apc(""))},
      {"the largest double", [&] { return apc(R"(,"Age2":1.7976931348623157e308)"); }, same(apc(""))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string request = c.request();
    const std::string response = Process(request);
    const std::string expected = c.expected();
    // Compared by size and prefix first: a failure must not print 100 MB.
    ASSERT_EQ(response.size(), expected.size()) << c.name << "\n" << response.substr(0, 1000);
    const bool equal = response == expected;
    if (!equal) {
      size_t at = 0;
      while (response[at] == expected[at]) ++at;
      const size_t from = at < 200 ? 0 : at - 200;
      ADD_FAILURE() << c.name << ": responses differ at byte " << at << "\n  got: " << response.substr(from, 400)
                    << "\n  expected: " << expected.substr(from, 400);
    }
    CheckSmallBuffer(c.name, request, response);
    // A bad request leaves nothing behind.
    EXPECT_EQ(Process(kProbe), baseline_) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Table files

enum class Fault {
  kMissing,
  kEmpty,
  kSevenBytes,        // the first 7 bytes of the encrypted file
  kTruncated,         // cut 3 bytes into a block in the middle of the file
  kWrongKey,
  kCrlf,
  kBlankLine,         // after the second line
  kByteOrderMark,
  kDirectory,         // a directory of the file's name
};

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kMissing: return "missing";
    case Fault::kEmpty: return "empty";
    case Fault::kSevenBytes: return "7 bytes long";
    case Fault::kTruncated: return "truncated mid-block";
    case Fault::kWrongKey: return "written with the wrong key";
    case Fault::kCrlf: return "CRLF line ends";
    case Fault::kBlankLine: return "a blank line";
    case Fault::kByteOrderMark: return "byte-order mark";
    case Fault::kDirectory: return "a directory";
  }
  return "?";
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Writes the standard tables into `directory`, then breaks `file`.
void WriteBrokenTables(const TableDirectory& directory, const std::string& file, Fault fault) {
  const auto tables = krv::testing::StandardTables();
  krv::testing::WriteTables(directory, tables);
  const std::string& plain = tables.at(file);
  const std::string encrypted = krv::EncryptTableText(plain, krv::kTableKey);
  switch (fault) {
    case Fault::kMissing:
      directory.Remove(file);
      break;
    case Fault::kEmpty:
      directory.WriteRaw(file, "");
      break;
    case Fault::kSevenBytes:
      directory.WriteRaw(file, encrypted.substr(0, 7));
      break;
    case Fault::kTruncated:
      directory.WriteRaw(file, encrypted.substr(0, encrypted.size() / 16 * 8 + 3));
      break;
    case Fault::kWrongKey:
      directory.WriteRaw(file, krv::EncryptTableText(plain, "0123456789abcdef"));
      break;
    case Fault::kCrlf:
      directory.Write(file, ReplaceAll(plain, "\n", "\r\n"));
      break;
    case Fault::kBlankLine: {
      const size_t second = plain.find('\n', plain.find('\n') + 1);
      directory.Write(file, plain.substr(0, second + 1) + "\n" + plain.substr(second + 1));
      break;
    }
    case Fault::kByteOrderMark:
      directory.Write(file, "\xEF\xBB\xBF" + plain);
      break;
    case Fault::kDirectory:
      directory.Remove(file);
      std::filesystem::create_directory(directory.path() + file);
      break;
  }
}

// What a request sees after the failed or partial preparation.
enum class State {
  kUnprepared,  // the load failed: "Unknown grouping method"
  kRouted,      // the tables loaded: requests reach the modes
};

// A check of a probe request's response after the preparation (by default
// the request of the baseline).
struct Probe {
  enum Kind { kUnchecked, kBaseline, kContains, kLacks } kind = kUnchecked;
  std::string text;
  std::string request = kProbe;
};
Probe Baseline() { return {Probe::kBaseline, ""}; }
Probe Contains(std::string text) { return {Probe::kContains, std::move(text)}; }
Probe Lacks(std::string text, std::string request = kProbe) { return {Probe::kLacks, std::move(text), std::move(request)}; }

// An episode whose admission method is not in the validation list (the
// later member replaces the earlier one).
const std::string kInvalidCodeProbe = Spell("APC", ApcEpisode("E1", R"("D1","D3")", R"(,"ADMIMETH":"99")"));

struct TableCase {
  std::string file;
  Fault fault;
  bool prepared;                      // what CS_Prepare returns
  State state;
  std::vector<std::string> messages;  // lines expected in CS_LastPrepareMessage
  Probe probe = {};
};

const std::string kVl = "ValidationLists.csv.enc";
const std::string kLists = "Lists.csv.enc";
const std::string kRules = "RuleDefs.csv.enc";
const std::string kTriggers = "TriggerAndRulesToHrg.csv.enc";
const std::string kNpoc = "ServiceLineToNPoC.csv.enc";
const std::string kOutput = "ServiceLineToOutputCode.csv.enc";

std::string CannotOpen(const std::string& file) {
  return "error: " + file + ": cannot open table file \"" + file + "\"";
}
const std::string kRuleMissing = "error: RuleDefs.csv.enc row 3: Rule missing from list table: rule \"IsCardiac\"";
const std::string kCardiacUndefined =
    "error: TriggerAndRulesToHrg.csv.enc row 2: column 4 names rule \"IsCardiac\", which is not defined";
const std::string kNoValidationLists = "warning: ValidationLists.csv.enc: APC mode: validation list \"ADMIMETH\" is missing";
const std::string kNoApcTriggers = "error: APC mode preparation failed at step 4: the trigger rules have no mode \"APC\"";
const std::string kNoNacTriggers = "error: NAC mode preparation failed at step 4: the trigger rules have no mode \"NAC\"";

void CheckPreparation(const std::string& name, const std::string& directory, bool prepared, State state,
                      const std::vector<std::string>& messages, const Probe& probe, const std::string& baseline) {
  EXPECT_EQ(CS_Prepare(directory.c_str()), prepared) << name;
  const std::string message = CS_LastPrepareMessage();
  for (const std::string& line : messages) {
    EXPECT_NE(message.find(line), std::string::npos) << name << ": no \"" << line << "\" in:\n" << message;
  }
  if (messages.empty()) {
    EXPECT_EQ(message, "") << name;
  }
  EXPECT_EQ(prepared, message.find("error:") == std::string::npos) << name << ": " << message;
  EXPECT_EQ(message.find(krv::kTableKey), std::string::npos) << name << ": the key in the message";

  const std::string response = Process(kProbe);
  if (state == State::kUnprepared) {
    EXPECT_EQ(response, kUnknownProbeResponse) << name;
    EXPECT_EQ(CS_GetSchema(nullptr, 0), kSchemaSizeUnprepared) << name;
  } else {
    EXPECT_EQ(response.find("Unknown grouping method"), std::string::npos) << name << ": " << response;
    EXPECT_GT(CS_GetSchema(nullptr, 0), kSchemaSizeUnprepared) << name;
  }
  const std::string probed = probe.request == kProbe ? response : Process(probe.request);
  switch (probe.kind) {
    case Probe::kUnchecked: break;
    case Probe::kBaseline: EXPECT_EQ(probed, baseline) << name; break;
    case Probe::kContains: EXPECT_NE(probed.find(probe.text), std::string::npos) << name << ": " << probed; break;
    case Probe::kLacks: EXPECT_EQ(probed.find(probe.text), std::string::npos) << name << ": " << probed; break;
  }
}

TEST_F(FaultTest, BrokenTableFiles) {
  using enum Fault;
  using enum State;
  const std::string admimethInvalid = R"({"Field":"ADMIMETH","Message":"is invalid","Value":"11","Index":""})";
  ASSERT_NE(Process(kInvalidCodeProbe).find(R"("Message":"is invalid","Value":"99")"), std::string::npos);
  const TableCase cases[] = {
      // A file that cannot be read fails the load; rules then name lists or
      // rules that are not there.
      {kVl, kMissing, false, kUnprepared, {CannotOpen(kVl)}},
      {kLists, kMissing, false, kUnprepared, {CannotOpen(kLists), kRuleMissing}},
      {kRules, kMissing, false, kUnprepared, {CannotOpen(kRules), kCardiacUndefined}},
      {kTriggers, kMissing, false, kUnprepared, {CannotOpen(kTriggers)}},
      {kNpoc, kMissing, false, kUnprepared, {CannotOpen(kNpoc)}},
      {kOutput, kMissing, false, kUnprepared, {CannotOpen(kOutput)}},
      {kVl, kDirectory, false, kUnprepared, {CannotOpen(kVl)}},
      {kLists, kDirectory, false, kUnprepared, {CannotOpen(kLists), kRuleMissing}},
      {kRules, kDirectory, false, kUnprepared, {CannotOpen(kRules), kCardiacUndefined}},
      {kTriggers, kDirectory, false, kUnprepared, {CannotOpen(kTriggers)}},
      {kNpoc, kDirectory, false, kUnprepared, {CannotOpen(kNpoc)}},
      {kOutput, kDirectory, false, kUnprepared, {CannotOpen(kOutput)}},

      // An empty file, one shorter than a block and one with the wrong key
      // all load as an empty table: the validation lists are then missing
      // (warnings), the rules name undefined lists or rules (the load
      // fails), the modes find no trigger rules (their preparation fails),
      // and the service lines go unmapped.
      {kVl, kEmpty, true, kRouted, {kNoValidationLists}, Lacks("is invalid", kInvalidCodeProbe)},
      {kLists, kEmpty, false, kUnprepared, {kRuleMissing}},
      {kRules, kEmpty, false, kUnprepared, {kCardiacUndefined}},
      {kTriggers, kEmpty, false, kRouted, {kNoApcTriggers, kNoNacTriggers}},
      {kNpoc, kEmpty, true, kRouted, {}, Lacks("DominantNpoc")},
      {kOutput, kEmpty, true, kRouted, {}, Contains(R"("DominantServiceLine":"SL_A")")},
      {kVl, kSevenBytes, true, kRouted, {kNoValidationLists}, Lacks("is invalid", kInvalidCodeProbe)},
      {kLists, kSevenBytes, false, kUnprepared, {kRuleMissing}},
      {kRules, kSevenBytes, false, kUnprepared, {kCardiacUndefined}},
      {kTriggers, kSevenBytes, false, kRouted, {kNoApcTriggers, kNoNacTriggers}},
      {kNpoc, kSevenBytes, true, kRouted, {}, Lacks("DominantNpoc")},
      {kOutput, kSevenBytes, true, kRouted, {}, Contains(R"("DominantServiceLine":"SL_A")")},
      {kVl, kWrongKey, true, kRouted, {kNoValidationLists}, Lacks("is invalid", kInvalidCodeProbe)},
      {kLists, kWrongKey, false, kUnprepared, {kRuleMissing}},
      {kRules, kWrongKey, false, kUnprepared, {kCardiacUndefined}},
      {kTriggers, kWrongKey, false, kRouted, {kNoApcTriggers, kNoNacTriggers}},
      {kNpoc, kWrongKey, true, kRouted, {}, Lacks("DominantNpoc")},
      {kOutput, kWrongKey, true, kRouted, {}, Contains(R"("DominantServiceLine":"SL_A")")},

      // Cut in the middle: the rows before the cut load, the rest is lost.
      {kVl, kTruncated, true, kRouted, {"warning: ValidationLists.csv.enc: APC mode: validation list \"ICD\" is missing"}},
      {kLists, kTruncated, false, kUnprepared, {kRuleMissing}},
      {kRules, kTruncated, false, kUnprepared,
       {"error: TriggerAndRulesToHrg.csv.enc row 3: column 4 names rule \"Operated\", which is not defined"}},
      {kTriggers, kTruncated, false, kRouted, {kNoNacTriggers}},
      {kNpoc, kTruncated, true, kRouted, {}, Contains(R"("DominantNpoc":"NP_A")")},
      {kOutput, kTruncated, true, kRouted, {}, Contains(R"("DominantServiceLine":"OUT_A")")},

      // CRLF: every last cell keeps its carriage return.
      {kVl, kCrlf, true, kRouted, {}, Contains(admimethInvalid)},
      {kLists, kCrlf, true, kRouted, {}},
      {kRules, kCrlf, false, kUnprepared,
       {"error: RuleDefs.csv.enc row 2: Rule missing from list table: rule \"Always\" names list \"\r\""}},
      {kTriggers, kCrlf, true, kRouted, {}, Baseline()},
      {kNpoc, kCrlf, true, kRouted, {}, Contains(R"("DominantNpoc":"NP_A\r")")},
      {kOutput, kCrlf, true, kRouted, {}, Contains(R"("DominantServiceLine":"OUT_A\r")")},

      // A blank line after the second line ends the table there.
      {kVl, kBlankLine, true, kRouted, {"warning: ValidationLists.csv.enc: APC mode: validation list \"Age\" is missing"}},
      {kLists, kBlankLine, false, kUnprepared, {kRuleMissing}},
      {kRules, kBlankLine, false, kUnprepared, {kCardiacUndefined}},
      {kTriggers, kBlankLine, false, kRouted, {kNoNacTriggers}},
      {kNpoc, kBlankLine, true, kRouted, {}, Baseline()},
      {kOutput, kBlankLine, true, kRouted, {}, Baseline()},

      // A byte-order mark is part of the first cell.
      {kVl, kByteOrderMark, true, kRouted, {}, Contains(admimethInvalid)},
      {kLists, kByteOrderMark, false, kRouted,
       {"error: APC mode preparation failed at step 2: named list \"Approach\" is missing",
        "error: NAC mode preparation failed at step 2: named list \"Approach\" is missing"}},
      {kRules, kByteOrderMark, true, kRouted, {}, Baseline()},
      {kTriggers, kByteOrderMark, true, kRouted, {}, Baseline()},
      {kNpoc, kByteOrderMark, true, kRouted, {}, Lacks("NP_A")},
      {kOutput, kByteOrderMark, true, kRouted, {}, Lacks("OUT_A")},
  };
  for (const TableCase& c : cases) {
    const std::string name = c.file + ": " + FaultName(c.fault);
    SCOPED_TRACE(name);
    TableDirectory broken;
    WriteBrokenTables(broken, c.file, c.fault);
    CheckPreparation(name, broken.path(), c.prepared, c.state, c.messages, c.probe, baseline_);
    // The next good preparation mends everything.
    ASSERT_TRUE(CS_Prepare(GoodTables().path().c_str())) << name << ": " << CS_LastPrepareMessage();
    EXPECT_STREQ(CS_LastPrepareMessage(), "") << name;
    EXPECT_EQ(Process(kProbe), baseline_) << name;
  }
}

TEST_F(FaultTest, BadDirectoryTexts) {
  const std::string good = GoodTables().path();
  const std::string noSeparator = good.substr(0, good.size() - 1);
  struct Case {
    const char* name;
    std::string directory;
    std::string message;
  } cases[] = {
      {"no trailing separator: the names join the last component", noSeparator,
       "at \"" + noSeparator + "ValidationLists.csv.enc\""},
      {"empty text: names relative to the working directory", "", "at \"ValidationLists.csv.enc\""},
      {"a directory that does not exist", good + "absent/", "at \"" + good + "absent/ValidationLists.csv.enc\""},
  };
  for (const Case& c : cases) {
    CheckPreparation(c.name, c.directory, false, State::kUnprepared, {c.message}, {}, baseline_);
    ASSERT_TRUE(CS_Prepare(good.c_str())) << c.name;
    EXPECT_EQ(Process(kProbe), baseline_) << c.name;
  }
}

// Mode 000 keeps a file from being opened, except for a user who may read
// anything (root): then there is nothing to test.
TEST_F(FaultTest, UnreadableTableFiles) {
  {
    TableDirectory probe;
    probe.WriteRaw("probe", "x");
    const std::string path = probe.path() + "probe";
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    if (access(path.c_str(), R_OK) == 0) GTEST_SKIP() << "this user reads files of mode 000 (root)";
  }
  for (const std::string& file : {kVl, kLists, kRules, kTriggers, kNpoc, kOutput}) {
    TableDirectory broken;
    krv::testing::WriteTables(broken, krv::testing::StandardTables());
    ASSERT_EQ(chmod((broken.path() + file).c_str(), 0), 0) << file;
    std::vector<std::string> messages = {CannotOpen(file)};
    if (file == kLists) messages.push_back(kRuleMissing);
    if (file == kRules) messages.push_back(kCardiacUndefined);
    CheckPreparation(file + ": unreadable", broken.path(), false, State::kUnprepared, messages, {}, baseline_);
    ASSERT_TRUE(CS_Prepare(GoodTables().path().c_str())) << file;
    EXPECT_EQ(Process(kProbe), baseline_) << file;
  }
}

}  // namespace
