/*
 * Opens a benchmark workload directory and hands its request lines to the benchmarks. The
 * constructor stops with an error at the first table path that stat cannot find, and requests are
 * read only when ReadRequests is called. Each line is paired with its episode count.
 * SetCurrentWorkload must run before CurrentWorkload, which returns a reference that the next
 * SetCurrentWorkload call invalidates.
 */
#include "workload.h"

#include <fstream>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

#include "util/json.h"
#include "tables/reference_data.h"

namespace krv::bench {

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Counted the way the plug-in reads a spell: every array member whose name
// starts with "Episodes".
int64_t CountEpisodes(const std::string& text) {
  rapidjson::Document document;
  // The iterative parser keeps its state on the heap, so deeply nested input cannot exhaust the
  // call stack.
  document.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
  if (document.HasParseError() || !document.IsObject()) return 0;
  auto spell = document.FindMember("Spell");
  if (spell == document.MemberEnd() || !spell->value.IsObject()) return 0;
  int64_t episodes = 0;
  for (auto member = spell->value.MemberBegin(); member != spell->value.MemberEnd(); ++member) {
    // Matching arrays are summed: "Episodes" with 3 elements and "EpisodesX" with 2 give 5.
    if (std::string_view(member->name.GetString()).starts_with("Episodes") && member->value.IsArray()) {
      episodes += member->value.Size();
    }
  }
  return episodes;
}

}  // namespace

Workload::Workload(std::string directory) : directory_(std::move(directory)), tables_(directory_ + "/tables/") {
  for (const std::string& path : TableFiles()) {
    if (!Exists(path)) {
      throw std::runtime_error("workload table file \"" + path + "\" is missing (run scripts/bench.sh)");
    }
  }
}

std::vector<std::string> Workload::TableFiles() const {
  std::vector<std::string> files;
  for (std::string_view name : ReferenceData::kTableFiles) {
    files.push_back(tables_ + std::string(name));
  }
  return files;
}

std::vector<WorkloadRequest> Workload::ReadRequests(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read workload requests \"" + path + "\"");
  std::vector<WorkloadRequest> requests;
  std::string line;
  // The limit is tested first, so no line beyond it is read. An empty line still becomes a
  // request, with 0 episodes.
  while ((limit == 0 || requests.size() < limit) && std::getline(in, line)) {
    WorkloadRequest request;
    request.episodes = CountEpisodes(line);
    request.text = std::move(line);
    requests.push_back(std::move(request));
  }
  return requests;
}

namespace {
std::unique_ptr<Workload> currentWorkload;
size_t currentRequestLimit = 20000;
}  // namespace

void SetCurrentWorkload(const std::string& directory, size_t requestLimit) {
  // If the constructor throws, the previous workload and limit both stay in place.
  currentWorkload = std::make_unique<Workload>(directory);
  currentRequestLimit = requestLimit;
}

const Workload& CurrentWorkload() {
  if (currentWorkload == nullptr) {
    throw std::runtime_error("no workload: pass --workload=DIR or set KRV_BENCH_WORKLOAD (scripts/bench.sh does)");
  }
  return *currentWorkload;
}

size_t RequestLimit() { return currentRequestLimit; }

}  // namespace krv::bench
