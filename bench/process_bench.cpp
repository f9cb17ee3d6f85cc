// CS_Process per case against the JSON floor: the time rapidjson alone takes
// to parse the same request into a Document and to write the same response
// compactly into a buffer. Both walk the first --requests requests of each
// mode in order, again and again; "episodes" counts the episodes processed,
// so that the time per episode follows from the rate.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/export_call.h"
#include "util/json.h"
#include "processor_krv.h"
#include "workload.h"

namespace krv::bench {
namespace {

// A rapidjson output stream into a fixed buffer, as the plug-in's own sink.
struct FixedSink {
  using Ch = char;
  char* buffer;
  size_t capacity;
  size_t count = 0;
  void Put(char c) {
    if (count < capacity) buffer[count] = c;
    ++count;
  }
  void Flush() {}
};

struct ModeCases {
  std::vector<WorkloadRequest> requests;
  std::vector<std::unique_ptr<rapidjson::Document>> responses;
};

void Prepare() {
  static const bool prepared = [] {
    if (!CS_Prepare(CurrentWorkload().tables().c_str())) {
      throw std::runtime_error(std::string("the workload tables do not prepare:\n") + CS_LastPrepareMessage());
    }
    return true;
  }();
  (void)prepared;
}

// The requests of one mode and, for the floor, their responses as parsed
// documents; built once.
const ModeCases& Cases(bool apc) {
  auto load = [](const std::string& path) {
    Prepare();
    ModeCases cases;
    cases.requests = Workload::ReadRequests(path, RequestLimit());
    krv::host::ExportCall call(&CS_Process, size_t{1} << 20);
    for (const WorkloadRequest& request : cases.requests) {
      const std::string_view text = call.Process(request.text.c_str()).response;
      auto response = std::make_unique<rapidjson::Document>();
      response->Parse(text.data(), text.size());
      cases.responses.push_back(std::move(response));
    }
    return cases;
  };
  static const ModeCases apcCases = load(CurrentWorkload().apcPath());
  static const ModeCases nacCases = load(CurrentWorkload().nacPath());
  return apc ? apcCases : nacCases;
}

void Report(benchmark::State& state, int64_t bytes, int64_t episodes) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(bytes);
  state.counters["episodes"] = benchmark::Counter(static_cast<double>(episodes), benchmark::Counter::kIsRate);
}

// `function` is CS_Process, or CS_Explain for the cost of an explanation
// beside the grouping it explains (Explain_* / Process_* in one run).
void ProcessCases(benchmark::State& state, bool apc, KrvProcessFn function = CS_Process) {
  const ModeCases& cases = Cases(apc);
  std::vector<char> buffer(1 << 22);
  // Threads start apart in the requests, as a host's threads would be.
  size_t next = static_cast<size_t>(state.thread_index()) * cases.requests.size() /
                static_cast<size_t>(state.threads());
  int64_t bytes = 0, episodes = 0;
  for (auto _ : state) {
    const WorkloadRequest& request = cases.requests[next];
    benchmark::DoNotOptimize(
        function(0, request.text.c_str(), buffer.data(), static_cast<int32_t>(buffer.size())));
    bytes += static_cast<int64_t>(request.text.size());
    episodes += request.episodes;
    if (++next == cases.requests.size()) next = 0;
  }
  Report(state, bytes, episodes);
}

void JsonFloor(benchmark::State& state, bool apc) {
  const ModeCases& cases = Cases(apc);
  std::vector<char> buffer(1 << 20);
  size_t next = 0;
  int64_t bytes = 0, episodes = 0;
  for (auto _ : state) {
    const WorkloadRequest& request = cases.requests[next];
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(request.text.c_str());
    benchmark::DoNotOptimize(document.IsObject());
    FixedSink sink{buffer.data(), buffer.size()};
    rapidjson::Writer<FixedSink> writer(sink);
    cases.responses[next]->Accept(writer);
    benchmark::DoNotOptimize(sink.count);
    bytes += static_cast<int64_t>(request.text.size());
    episodes += request.episodes;
    if (++next == cases.requests.size()) next = 0;
  }
  Report(state, bytes, episodes);
}

void Process_Apc_Case(benchmark::State& state) { ProcessCases(state, true); }
void Process_Nac_Case(benchmark::State& state) { ProcessCases(state, false); }
void Explain_Apc_Case(benchmark::State& state) { ProcessCases(state, true, CS_Explain); }
void Explain_Nac_Case(benchmark::State& state) { ProcessCases(state, false, CS_Explain); }
void JsonFloor_Apc_Case(benchmark::State& state) { JsonFloor(state, true); }
void JsonFloor_Nac_Case(benchmark::State& state) { JsonFloor(state, false); }

BENCHMARK(Process_Apc_Case)->Unit(benchmark::kMicrosecond);
BENCHMARK(JsonFloor_Apc_Case)->Unit(benchmark::kMicrosecond);
BENCHMARK(Explain_Apc_Case)->Unit(benchmark::kMicrosecond);
BENCHMARK(Explain_Nac_Case)->Unit(benchmark::kMicrosecond);
BENCHMARK(Process_Nac_Case)->Unit(benchmark::kMicrosecond);
BENCHMARK(JsonFloor_Nac_Case)->Unit(benchmark::kMicrosecond);

// The plug-in alone on 1, 2, 4, ... threads and the core count, each thread
// calling CS_Process on its own requests, all reading the one table set: the
// rate should grow with the threads (calls share no lock or reference count),
// and krv-group's own sweep is held against it.
void ThreadCounts(benchmark::internal::Benchmark* b) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int threads = 1; threads < cores; threads *= 2) b->Threads(threads);
  b->Threads(cores);
}
void Process_Apc_Threads(benchmark::State& state) { ProcessCases(state, true); }
void Process_Nac_Threads(benchmark::State& state) { ProcessCases(state, false); }
BENCHMARK(Process_Apc_Threads)->Unit(benchmark::kMicrosecond)->UseRealTime()->Apply(ThreadCounts);
BENCHMARK(Process_Nac_Threads)->Unit(benchmark::kMicrosecond)->UseRealTime()->Apply(ThreadCounts);

}  // namespace
}  // namespace krv::bench
