// krv-bench-replay: groups a workload file through the plug-in's exported C
// interface, one request per line, and writes the responses one per line in
// the same order. The output of a run is the reference that an optimisation
// must reproduce byte for byte. Prints the counts of ResponseStats as JSON on
// standard output and a summary line, with the share of episodes that got a
// service line, on standard error.
//
//   krv-bench-replay TABLE_DIR INPUT.jsonl [-o OUTPUT] [--limit N] [--nac]
//
// --nac counts only the first episode of each case as grouped, as the NAC
// mode groups it. Exit status 0 on success, 1 on a failed preparation or an
// unreadable file, 2 on a usage error.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/export_call.h"
#include "processor_krv.h"
#include "response_stats.h"

namespace {

struct Options {
  std::string tables, input, output;
  size_t limit = 0;
  bool nac = false;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-o" && i + 1 < argc) {
      options->output = argv[++i];
    } else if (argument == "--limit" && i + 1 < argc) {
      options->limit = std::strtoull(argv[++i], nullptr, 10);
    } else if (argument == "--nac") {
      options->nac = true;
    } else if (!argument.starts_with("-")) {
      positional.push_back(argument);
    } else {
      return false;
    }
  }
  if (positional.size() != 2) return false;
  options->tables = positional[0];
  options->input = positional[1];
  if (!options->tables.empty() && options->tables.back() != '/') options->tables.push_back('/');
  return true;
}

// Groups one request through the hosts' one call of the export; "" when the
// plug-in answers nothing.
std::string_view Group(const std::string& request, krv::host::ExportCall& call) {
  try {
    return call.Process(request.c_str()).response;
  } catch (const krv::host::ExportCall::NoAnswer&) {
    return {};
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fputs("usage: krv-bench-replay TABLE_DIR INPUT.jsonl [-o OUTPUT] [--limit N] [--nac]\n", stderr);
    return 2;
  }
  if (!CS_Prepare(options.tables.c_str())) {
    std::fprintf(stderr, "krv-bench-replay: cannot prepare \"%s\":\n%s", options.tables.c_str(),
                 CS_LastPrepareMessage());
    return 1;
  }
  std::ifstream in(options.input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "krv-bench-replay: cannot read \"%s\"\n", options.input.c_str());
    return 1;
  }
  std::FILE* out = nullptr;
  const std::string temporary = options.output + ".tmp";
  if (!options.output.empty()) {
    out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) {
      std::fprintf(stderr, "krv-bench-replay: cannot write \"%s\"\n", temporary.c_str());
      return 1;
    }
  }
  krv::bench::ResponseStats stats;
  krv::host::ExportCall call(&CS_Process, 64 * 1024);
  std::string line;
  size_t cases = 0;
  const auto start = std::chrono::steady_clock::now();
  while ((options.limit == 0 || cases < options.limit) && std::getline(in, line)) {
    const std::string_view response = Group(line, call);
    stats.Add(response, options.nac);
    if (out != nullptr) {
      std::fwrite(response.data(), 1, response.size(), out);
      std::fputc('\n', out);
    }
    ++cases;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (out != nullptr && (std::fclose(out) != 0 || std::rename(temporary.c_str(), options.output.c_str()) != 0)) {
    std::fprintf(stderr, "krv-bench-replay: cannot write \"%s\"\n", options.output.c_str());
    std::remove(temporary.c_str());
    return 1;
  }
  std::string json = stats.Json();
  json.pop_back();
  std::printf("%s,\"seconds\":%.3f}\n", json.c_str(), seconds);
  std::fprintf(stderr, "krv-bench-replay: %s", stats.Text().c_str());
  return 0;
}
