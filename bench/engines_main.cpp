// krv-bench-engines TABLE_DIR FILE...: groups every request of the JSON Lines
// files twice, with the modes' plain rule walk and with the indexed rule
// engine, and compares the two responses byte for byte. Prints the counts as
// JSON; the exit status is 1 when any response differs (the first is shown),
// 2 when the tables or a file cannot be read.

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "plugin/buffer_sink.h"
#include "plugin/prepared_set.h"
#include "plugin/request_reader.h"
#include "plugin/response_writer.h"

namespace {

// The tables and both modes, prepared with one engine or the other; null,
// having said why, when the load or a mode's preparation fails.
std::unique_ptr<const krv::PreparedSet> Prepare(const char* directory, krv::PreparedSet::RuleEngine engine) {
  krv::PreparedSet::CarriedFields carried;
  bool prepared = false;
  std::unique_ptr<const krv::PreparedSet> set =
      krv::PreparedSet::Build(directory, &carried, nullptr, &prepared, engine);
  if (set == nullptr) {
    std::fprintf(stderr, "krv-bench-engines: the tables in %s do not load\n", directory);
  } else if (!prepared) {
    std::fprintf(stderr, "krv-bench-engines: the modes do not prepare\n");
    set.reset();
  }
  return set;
}

// The response as the processor writes it; `buffer` grows to fit.
std::string Respond(const krv::PreparedSet& modes, const std::string& text, std::string& buffer) {
  for (;;) {
    krv::Request request;
    krv::Spell spell;
    krv::BufferSink sink(buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (!krv::ReadRequest(text.c_str(), &request, &spell)) {
      krv::WriteEmptyResponse(&sink);
    } else {
      const krv::IModeProcessor* mode = modes.FindMode(request.group);
      krv::ResponseContext context;
      context.request = &request;
      if (mode != nullptr) {
        context.outputSpellFields = &mode->GetOutputSpellFields();
        context.outputEpisodeFields = &mode->GetOutputEpisodeFields();
        context.grouped = mode->Group(spell);
      }
      krv::WriteResponse(spell, context, &sink);
    }
    if (sink.count() < buffer.size()) return std::string(buffer.data(), sink.count());
    buffer.resize(static_cast<size_t>(sink.count()) + 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: krv-bench-engines TABLE_DIR FILE...\n");
    return 2;
  }
  const std::unique_ptr<const krv::PreparedSet> plainSet = Prepare(argv[1], krv::PreparedSet::RuleEngine::kPlain);
  if (plainSet == nullptr) return 2;
  const std::unique_ptr<const krv::PreparedSet> indexedSet =
      Prepare(argv[1], krv::PreparedSet::RuleEngine::kIndexed);
  if (indexedSet == nullptr) return 2;
  const krv::PreparedSet& plain = *plainSet;
  const krv::PreparedSet& indexed = *indexedSet;
  std::string buffer(1 << 16, '\0');
  long requests = 0, different = 0;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i]);
    if (!in) {
      std::fprintf(stderr, "krv-bench-engines: cannot read %s\n", argv[i]);
      return 2;
    }
    std::string line;
    for (long number = 1; std::getline(in, line); ++number) {
      ++requests;
      const std::string expected = Respond(plain, line, buffer);
      const std::string actual = Respond(indexed, line, buffer);
      if (expected == actual) continue;
      if (different++ == 0) {
        std::fprintf(stderr, "krv-bench-engines: %s:%ld: the engines differ\n  plain:   %s\n  indexed: %s\n", argv[i],
                     number, expected.c_str(), actual.c_str());
      }
    }
  }
  std::printf("{\"requests\":%ld,\"different\":%ld}\n", requests, different);
  return different == 0 ? 0 : 1;
}
