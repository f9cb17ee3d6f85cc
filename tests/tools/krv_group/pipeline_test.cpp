// krv-group's output does not depend on the number of threads: a generated
// workload of some thousand cases, with lines and spells that the limits
// refuse and lines that are not requests, gives the same bytes, the same
// summary and the same messages on 1, 2, 3 and 8 threads, in JSON Lines and
// in CSV. The workload is several batches long, so that reading, grouping
// and writing overlap.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/json.h"
#include "group_run.h"
#include "support/table_fixture.h"
#include "synth_workload.h"

namespace krv::testing {
namespace {

// Each thread's share of the response memory is the same on every thread
// count, so that the same responses are refused.
constexpr size_t kResponseShare = 96 << 10;
constexpr const char* kMaxLine = "512K";
constexpr size_t kOverlong = 600 << 10;

const unsigned kThreadCounts[] = {1, 2, 3, 8};

struct Outcome {
  std::string out;
  std::string summary;  // without the timings
  std::vector<std::string> messages;
};

// The summary JSON without its elapsed time and rate.
std::string CountsOf(const std::string& summary) {
  rapidjson::Document document;
  document.Parse(summary.c_str());
  if (!document.IsObject()) return "not a JSON object: " + summary;
  document.RemoveMember("ElapsedSeconds");
  document.RemoveMember("CasesPerSecond");
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  return buffer.GetString();
}

Outcome Group(const std::vector<std::string>& options, const std::string& input, unsigned threads) {
  TableDirectory scratch;
  scratch.WriteRaw("input", input);
  std::vector<std::string> arguments = options;
  arguments.insert(arguments.end(),
                   {"--threads", std::to_string(threads), "--response-memory",
                    std::to_string(kResponseShare * threads), "--max-line", kMaxLine, "--summary",
                    scratch.path() + "summary.json", "-q", scratch.path() + "input"});
  const GroupRun run = RunKrvGroup(arguments);
  EXPECT_EQ(run.exitStatus, 0) << "threads " << threads << ": " << run.err;
  Outcome result{run.out, CountsOf(ReadFile(scratch.path() + "summary.json")), Lines(run.err)};
  for (std::string& message : result.messages) {
    const size_t place = message.find(scratch.path());
    if (place != std::string::npos) message.erase(place, scratch.path().size());
  }
  return result;
}

// A spell of many copies of `request`'s episodes, whose response is larger
// than a thread's share.
std::string HugeSpell(const std::string& request, int copies) {
  rapidjson::Document document;
  document.Parse(request.c_str());
  rapidjson::Value& episodes = document["Spell"]["Episodes"];
  rapidjson::Value copy(episodes, document.GetAllocator());
  for (int i = 1; i < copies; ++i) {
    for (const rapidjson::Value& episode : copy.GetArray())
      episodes.PushBack(rapidjson::Value(episode, document.GetAllocator()), document.GetAllocator());
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  return buffer.GetString();
}

// Both modes interleaved, with blank lines, broken requests, overlong lines
// and spells whose responses are refused.
std::string JsonLinesWorkload() {
  const SynthWorkload& workload = SharedSynthWorkload();
  std::string input;
  const size_t count = std::max(workload.apc.size(), workload.nac.size());
  for (size_t i = 0; i < count; ++i) {
    if (i < workload.apc.size()) input += workload.apc[i] + "\n";
    if (i < workload.nac.size()) input += workload.nac[i] + "\n";
    if (i % 97 == 0) input += R"({"Group":"APC","Spell":)" "\n";
    if (i % 131 == 0) input += "\n   \n";
    if (i % 401 == 0) input += std::string(kOverlong, 'x') + "\n";
    if (i % 353 == 0) input += HugeSpell(workload.apc[i % workload.apc.size()], 1000) + "\n";
  }
  return input;
}

void ExpectSameOnEveryThreadCount(const std::vector<std::string>& options, const std::string& input,
                                  bool messagesInOrder) {
  const Outcome first = Group(options, input, kThreadCounts[0]);
  EXPECT_NE(first.out.find("is larger than the"), std::string::npos) << "no refused response";
  EXPECT_NE(first.summary.find("\"Malformed\":"), std::string::npos);
  for (unsigned threads : kThreadCounts) {
    if (threads == kThreadCounts[0]) continue;
    const Outcome run = Group(options, input, threads);
    EXPECT_TRUE(run.out == first.out) << threads << " threads: the output differs (" << run.out.size() << " bytes, "
                                      << first.out.size() << " on 1 thread)";
    EXPECT_EQ(run.summary, first.summary) << threads << " threads";
    // Messages of the reader and of the writer may interleave differently;
    // each is printed once and in its own order.
    std::vector<std::string> got = run.messages, expected = first.messages;
    if (!messagesInOrder) {
      std::sort(got.begin(), got.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(got, expected) << threads << " threads";
  }
}

TEST(KrvGroupPipelineTest, JsonLinesAreTheSameOnAnyNumberOfThreads) {
  const std::string input = JsonLinesWorkload();
  const Outcome one = Group({"--tables", SharedSynthWorkload().tables}, input, 1);
  for (const char* expected : {"not a valid grouping request", "(--max-line)", "(--response-memory over --threads)"}) {
    EXPECT_TRUE(std::any_of(one.messages.begin(), one.messages.end(),
                            [&](const std::string& message) { return message.find(expected) != std::string::npos; }))
        << "the workload misses a case: " << expected;
  }
  ExpectSameOnEveryThreadCount({"--tables", SharedSynthWorkload().tables}, input, true);
}

// The requests as flat CSV rows, one per episode: every single-valued item
// a column, every list numbered columns. Rows that the reader refuses or
// warns about, and spells beyond the limits, are mixed in.
std::string CsvWorkload() {
  const SynthWorkload& workload = SharedSynthWorkload();
  std::vector<std::string> requests;
  for (size_t i = 0; i < std::max(workload.apc.size(), workload.nac.size()); ++i) {
    if (i < workload.apc.size()) requests.push_back(workload.apc[i]);
    if (i < workload.nac.size()) requests.push_back(workload.nac[i]);
    if (i % 353 == 0) requests.push_back(HugeSpell(workload.apc[i], 1000));
  }
  std::vector<std::map<std::string, std::string>> rows;
  std::set<std::string> items;
  std::map<std::string, size_t> lists;
  for (const std::string& request : requests) {
    rapidjson::Document document;
    document.Parse(request.c_str());
    if (!document.IsObject() || !document.HasMember("Spell") || !document["Spell"].IsObject()) continue;
    const rapidjson::Value& spell = document["Spell"];
    if (!spell.HasMember("Episodes") || !spell["Episodes"].IsArray() || !spell.HasMember("Id") ||
        !spell["Id"].IsString() || !document.HasMember("Group") || !document["Group"].IsString())
      continue;
    for (const rapidjson::Value& episode : spell["Episodes"].GetArray()) {
      if (!episode.IsObject()) continue;
      std::map<std::string, std::string> row{{"SpellId", spell["Id"].GetString()},
                                             {"Group", document["Group"].GetString()}};
      // Member iterators are plain pointers (util/json.h), which GetObject() does not take.
      for (const auto& member : std::span(episode.MemberBegin(), episode.MemberEnd())) {
        const std::string name = member.name.GetString();
        if (name == "SpellId") continue;
        if (member.value.IsString()) {
          row[name] = std::string(member.value.GetString(), member.value.GetStringLength());
          if (name != "Id") items.insert(name);
        } else if (member.value.IsArray()) {
          size_t n = 0;
          for (const rapidjson::Value& entry : member.value.GetArray()) {
            ++n;
            if (entry.IsString()) row[name + "_" + std::to_string(n)] = entry.GetString();
          }
          lists[name] = std::max(lists[name], n);
        }
      }
      rows.push_back(std::move(row));
    }
  }
  std::vector<std::string> header{"SpellId", "Id", "Group"};
  header.insert(header.end(), items.begin(), items.end());
  for (const auto& [name, size] : lists) {
    for (size_t n = 1; n <= size; ++n) header.push_back(name + "_" + std::to_string(n));
  }
  auto cell = [](const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
  };
  std::string csv;
  for (size_t c = 0; c < header.size(); ++c) csv += (c ? "," : "") + header[c];
  csv += "\n";
  for (size_t r = 0; r < rows.size(); ++r) {
    std::string line;
    for (size_t c = 0; c < header.size(); ++c) {
      auto found = rows[r].find(header[c]);
      line += (c ? "," : "") + (found == rows[r].end() ? std::string() : cell(found->second));
    }
    csv += line + "\n";
    // Odd rows go between spells, so that they split none.
    if (r + 1 < rows.size() && rows[r + 1].at("SpellId") == rows[r].at("SpellId")) continue;
    if (r % 211 == 0) csv += "Q" + std::to_string(r) + R"(,"E1"x,APC)" "\n";      // text after a quote
    if (r % 307 == 0) csv += "W" + std::to_string(r) + ",E1\n";                  // a short row
    if (r % 499 == 0) csv += "L" + std::to_string(r) + ",E1,APC," + std::string(kOverlong, 'x') + "\n";
  }
  for (int i = 0; i < 2100; ++i) csv += "LONG,E" + std::to_string(i) + ",NAC\n";  // beyond --max-spell-rows
  return csv;
}

TEST(KrvGroupPipelineTest, CsvIsTheSameOnAnyNumberOfThreads) {
  const std::vector<std::string> options{"--tables", SharedSynthWorkload().tables, "--csv", "--max-spell-rows", "2000"};
  const std::string input = CsvWorkload();
  const Outcome one = Group(options, input, 1);
  for (const char* expected : {"malformed row", "(--max-line)", "cells in a row", "(--max-spell-rows)",
                               "(--response-memory over --threads)"}) {
    EXPECT_TRUE(std::any_of(one.messages.begin(), one.messages.end(),
                            [&](const std::string& message) { return message.find(expected) != std::string::npos; }))
        << "the workload misses a case: " << expected;
  }
  ExpectSameOnEveryThreadCount(options, input, false);
}

// Lines are cut where they were read, across the reads of the input and its
// ends: what counts as one line, as too long, or as blank is the same
// wherever a line falls.
TEST(KrvGroupPipelineTest, LinesAreCutAlikeWhereverTheReadsOfTheInputEnd) {
  const std::string request = SharedSynthWorkload().nac.front();
  const std::string x1000(1000, 'x');
  std::string blankLines;  // 65,530 bytes of short blank lines
  for (int i = 0; i < 6553; ++i) blankLines += "         \n";
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> answers;  // "{}", or "ok" for a grouped request
    std::vector<uint64_t> tooLong;     // lines reported as longer than --max-line 1000
  };
  const std::vector<Case> cases = {
      {"a line of exactly the limit", x1000 + "\n" + request + "\n", {"{}", "ok"}, {}},
      {"one byte over the limit", x1000 + "x\n" + request + "\n", {"{}", "ok"}, {1}},
      {"a carriage return within the limit", std::string(999, 'x') + "\r\n", {"{}"}, {}},
      {"a carriage return over the limit", x1000 + "\r\n" + request, {"{}", "ok"}, {1}},
      {"a last line without its line feed, too long", request + "\n" + std::string(5000, 'x'), {"ok", "{}"}, {2}},
      {"a request across the first read's end", blankLines + request + "\r\n", {"ok"}, {}},
      {"a long line over several reads", std::string(200000, 'y') + "\n" + request + "\n" + request, {"{}", "ok", "ok"}, {1}},
      {"blank lines only", "\n\n\r\n \t \n\r", {}, {}},
      {"nothing", "", {}, {}},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 3u}) {
      TableDirectory scratch;
      scratch.WriteRaw("input", c.input);
      const GroupRun run = RunKrvGroup({"--tables", SharedSynthWorkload().tables, "--max-line", "1000", "-q",
                                        "--threads", std::to_string(threads), scratch.path() + "input"});
      EXPECT_EQ(run.exitStatus, 0) << c.name << ": " << run.err;
      std::vector<std::string> answers;
      for (const std::string& line : Lines(run.out)) answers.push_back(line == "{}" ? "{}" : "ok");
      EXPECT_EQ(answers, c.answers) << c.name << ", " << threads << " threads";
      std::vector<uint64_t> tooLong;
      for (const std::string& message : Lines(run.err)) {
        const size_t colon = message.find("input:");
        if (colon != std::string::npos && message.find("longer than 1000 bytes") != std::string::npos)
          tooLong.push_back(std::stoull(message.substr(colon + 6)));
      }
      EXPECT_EQ(tooLong, c.tooLong) << c.name << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace krv::testing
