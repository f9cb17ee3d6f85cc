// The indexed rule engine against the plain walk over the whole benchmark
// workload: the table sets that krv-synth generates (its standard, broad and
// national shapes) and their 100,000 APC spells and 100,000 NAC
// consultations, each grouped by both engines and written as a response. Every response must be the same, byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "plugin/buffer_sink.h"
#include "plugin/prepared_set.h"
#include "plugin/request_reader.h"
#include "plugin/response_writer.h"
#include "request_generator.h"
#include "support/table_fixture.h"
#include "table_model_builder.h"

namespace krv {
namespace {

// The tables and both modes, prepared with one engine or the other.
std::unique_ptr<const PreparedSet> Prepare(const std::string& directory, PreparedSet::RuleEngine engine) {
  PreparedSet::CarriedFields carried;
  bool prepared = false;
  std::unique_ptr<const PreparedSet> set = PreparedSet::Build(directory, &carried, nullptr, &prepared, engine);
  return prepared ? std::move(set) : nullptr;
}

// The response to `text`, as the processor writes it for a request that its
// modes group.
std::string Respond(const PreparedSet& modes, const std::string& text) {
  Request request;
  Spell spell;
  std::string response(1 << 16, '\0');
  BufferSink sink(response.data(), static_cast<uint32_t>(response.size()));
  if (!ReadRequest(text.c_str(), &request, &spell)) {
    WriteEmptyResponse(&sink);
  } else {
    const IModeProcessor* mode = modes.FindMode(request.group);
    ResponseContext context;
    context.request = &request;
    if (mode != nullptr) {
      context.outputSpellFields = &mode->GetOutputSpellFields();
      context.outputEpisodeFields = &mode->GetOutputEpisodeFields();
      context.grouped = mode->Group(spell);
    }
    WriteResponse(spell, context, &sink);
  }
  EXPECT_LT(sink.count(), response.size()) << "a response longer than the test's buffer";
  response.resize(sink.count());
  return response;
}

// Some record of the response has a dominant service line that is not empty.
bool HasDominantServiceLine(const std::string& response) {
  static constexpr std::string_view kMember = "\"DominantServiceLine\":\"";
  const size_t at = response.find(kMember);
  return at != std::string::npos && response[at + kMember.size()] != '"';
}

struct WorkloadCase {
  const char* name;
  uint64_t seed;
  synth::RuleShape shape;
};

void PrintTo(const WorkloadCase& c, std::ostream* out) { *out << c.name; }

class RuleEngineWorkloadTest : public ::testing::TestWithParam<WorkloadCase> {};

TEST_P(RuleEngineWorkloadTest, EveryResponseIsTheSame) {
  const WorkloadCase& c = GetParam();
  constexpr double kScale = 1;
  constexpr size_t kRequests = 100000;
  const synth::TableModel model = synth::TableModelBuilder(c.seed, kScale, c.shape).Build();
  testing::TableDirectory dir;
  dir.Write("ValidationLists.csv.enc", model.ValidationListsCsv());
  dir.Write("Lists.csv.enc", model.ListsCsv());
  dir.Write("RuleDefs.csv.enc", model.RuleDefsCsv());
  dir.Write("TriggerAndRulesToHrg.csv.enc", model.TriggerCsv());
  dir.Write("ServiceLineToNPoC.csv.enc", model.NpocCsv());
  dir.Write("ServiceLineToOutputCode.csv.enc", model.OutputCodeCsv());
  const std::unique_ptr<const PreparedSet> plainSet = Prepare(dir.path(), PreparedSet::RuleEngine::kPlain);
  const std::unique_ptr<const PreparedSet> indexedSet = Prepare(dir.path(), PreparedSet::RuleEngine::kIndexed);
  ASSERT_NE(plainSet, nullptr) << c.name;
  ASSERT_NE(indexedSet, nullptr) << c.name;
  const PreparedSet& plain = *plainSet;
  const PreparedSet& indexed = *indexedSet;

  for (auto mode : {synth::RequestGenerator::Mode::kApc, synth::RequestGenerator::Mode::kNac}) {
    synth::RequestGenerator requests(model.vocabulary, mode, c.seed);
    size_t withLines = 0;
    for (size_t i = 0; i < kRequests; ++i) {
      const std::string& text = requests.Next();
      const std::string expected = Respond(plain, text);
      const std::string actual = Respond(indexed, text);
      ASSERT_EQ(expected, actual) << c.name << ", request " << i << ": " << text;
      withLines += HasDominantServiceLine(expected);
    }
    // The rules fire: most cases get service lines.
    EXPECT_GT(withLines, kRequests / 2) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Workloads, RuleEngineWorkloadTest,
                         ::testing::Values(WorkloadCase{"standard", 1, synth::RuleShape::Standard()},
                                           WorkloadCase{"broad", 2, synth::RuleShape::Broad()},
                                           WorkloadCase{"national", 3, synth::RuleShape::National()}),
                         [](const ::testing::TestParamInfo<WorkloadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace krv
