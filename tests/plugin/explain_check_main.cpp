// krv-explain-check: groups every request of workload files through both
// CS_Process and CS_Explain and checks that the explanation tells the truth
// about the response:
//   - the explain document begins with {"Response": followed by exactly the
//     bytes CS_Process answered;
//   - per processed episode, the request's service lines followed by those of
//     the keys that matched are the lines the explanation maps, and mapping
//     and sorting them gives the response's "ServiceLine" (APC);
//   - the explained dominant service line and NPoC are the response's;
//   - the explanation reports no problem (its reading of each condition
//     agrees with the evaluation).
// Every Nth request (--why-all N, default 25) also asks "WhyNot": "all".
//
//   krv-explain-check TABLE_DIR INPUT.jsonl... [--why-all N] [--threads N]
//
// Prints one summary line; exit status 0 when everything agrees, 1 with the
// first disagreements on standard error otherwise, 2 on a usage error or a
// failed preparation.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/export_call.h"
#include "processor_krv.h"
#include "util/json.h"

namespace {

// The whole answer of `call`'s export to `request`, "" when it gives none.
std::string Call(krv::host::ExportCall& call, const std::string& request) {
  try {
    return std::string(call.Process(request.c_str()).response);
  } catch (const krv::host::ExportCall::NoAnswer&) {
    return "";
  }
}

std::string Text(const rapidjson::Value& value) {
  return value.IsString() ? std::string(value.GetString(), value.GetStringLength()) : std::string("(none)");
}

std::vector<std::string> Texts(const rapidjson::Value& value) {
  std::vector<std::string> out;
  if (!value.IsArray()) return out;
  for (const rapidjson::Value& v : value.GetArray()) out.push_back(Text(v));
  return out;
}

// The member `name` of `object`, or a null value when it is missing (or
// `object` is no object), so that an explanation without an optional member
// reads as one whose member is null.
const rapidjson::Value& Member(const rapidjson::Value& object, const char* name) {
  static const rapidjson::Value null;
  if (!object.IsObject()) return null;
  const auto member = object.FindMember(name);
  return member == object.MemberEnd() ? null : member->value;
}

// The disagreements of one request, empty when there are none.
std::string Check(const std::string& response, const std::string& explained) {
  const std::string prefix = "{\"Response\":" + response + ",";
  if (explained.compare(0, prefix.size(), prefix) != 0) return "the explained response differs from CS_Process";
  rapidjson::Document d;
  d.Parse(explained.c_str(), explained.size());
  if (d.HasParseError() || !d.IsObject()) return "the explanation is not a JSON object";
  if (!Member(d, "Explained").GetBool()) return "";
  if (Member(d, "Problems").Size() != 0) return "problem: " + Text(Member(d, "Problems")[0]);
  if (!Member(d, "Grouped").GetBool()) return "";
  rapidjson::Document r;
  r.Parse(response.c_str(), response.size());
  const bool nac = Text(Member(d, "Mode")) == "NAC";
  const rapidjson::Value& episodes = Member(d, "Episodes");
  for (rapidjson::SizeType i = 0; i < episodes.Size(); ++i) {
    const rapidjson::Value& e = episodes[i];
    const rapidjson::Value& out = Member(r, "Episodes")[i];
    if (!Member(e, "Processed").GetBool() || !e.HasMember("ServiceLines")) continue;
    std::vector<std::string> lines = Texts(Member(Member(e, "ServiceLines"), "Given"));
    for (const std::string& line : Texts(Member(e, "Assigned"))) lines.push_back(line);
    std::vector<std::string> mapped, codes;
    for (const rapidjson::Value& m : Member(Member(e, "ServiceLines"), "Mapped").GetArray()) {
      mapped.push_back(Text(Member(m, "ServiceLine")));
      const rapidjson::Value& code = Member(m, "OutputCode");
      codes.push_back(code.IsString() ? Text(code) : Text(Member(m, "ServiceLine")));
    }
    if (lines != mapped) return "episode " + std::to_string(i) + ": the mapped lines are not the assigned ones";
    std::sort(codes.begin(), codes.end());
    if (!nac && codes != Texts(Member(out, "ServiceLine"))) {
      return "episode " + std::to_string(i) + ": the assigned lines do not give the response's service lines";
    }
    if (e.HasMember("Dominance")) {
      const rapidjson::Value& dom = Member(e, "Dominance");
      if (Text(Member(dom, "DominantServiceLine")) != Text(Member(out, "DominantServiceLine"))) {
        return "episode " + std::to_string(i) + ": another dominant service line";
      }
      if (out.HasMember("DominantNpoc") &&
          Text(Member(dom, "DominantNpoc")) != Text(Member(out, "DominantNpoc"))) {
        return "episode " + std::to_string(i) + ": another NPoC";
      }
    }
  }
  if (d.HasMember("Spell")) {
    const rapidjson::Value& dominance = Member(Member(d, "Spell"), "Dominance");
    if (Text(Member(dominance, "DominantServiceLine")) != Text(Member(r, "DominantServiceLine"))) {
      return "the spell's dominant service line differs";
    }
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::string tables;
  std::vector<std::string> inputs;
  size_t whyAll = 25;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--why-all" && i + 1 < argc) {
      whyAll = std::strtoull(argv[++i], nullptr, 10);
    } else if (argument == "--threads" && i + 1 < argc) {
      threads = static_cast<unsigned>(std::max(1ull, std::strtoull(argv[++i], nullptr, 10)));
    } else if (tables.empty()) {
      tables = argument;
    } else {
      inputs.push_back(argument);
    }
  }
  if (tables.empty() || inputs.empty()) {
    std::fprintf(stderr, "usage: krv-explain-check TABLE_DIR INPUT.jsonl... [--why-all N] [--threads N]\n");
    return 2;
  }
  if (tables.back() != '/') tables.push_back('/');
  if (!CS_Prepare(tables.c_str())) {
    std::fprintf(stderr, "krv-explain-check: CS_Prepare failed:\n%s", CS_LastPrepareMessage());
    return 2;
  }
  std::vector<std::string> requests;
  for (const std::string& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "krv-explain-check: cannot read %s\n", input.c_str());
      return 2;
    }
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) requests.push_back(std::move(line));
    }
  }

  std::atomic<size_t> next{0}, failures{0}, whyAsked{0};
  std::mutex report;
  auto work = [&] {
    krv::host::ExportCall process(&CS_Process, size_t{1} << 16), explain(&CS_Explain, size_t{1} << 16);
    for (size_t i; (i = next.fetch_add(1)) < requests.size();) {
      std::string request = requests[i];
      if (whyAll != 0 && i % whyAll == 0 && request.size() > 1 && request.back() == '}') {
        request.insert(request.size() - 1, ",\"WhyNot\":\"all\"");
        whyAsked.fetch_add(1);
      }
      const std::string problem =
          Check(Call(process, request), Call(explain, request));
      if (problem.empty()) continue;
      if (failures.fetch_add(1) < 10) {
        std::lock_guard<std::mutex> lock(report);
        std::fprintf(stderr, "request %zu: %s\n  %s\n", i + 1, problem.c_str(), request.c_str());
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();
  std::printf("krv-explain-check: %zu requests explained (%zu with WhyNot \"all\"), %zu disagreements\n",
              requests.size(), whyAsked.load(), failures.load());
  return failures == 0 ? 0 : 1;
}
