// Every table set that krv-synth writes loads and prepares: each rule shape
// at many small scales and seeds (where the random choices are thinnest and
// an empty list or chapter is likeliest), and the large scales that once
// named lists without rows. Also the national shape's sizes and request
// shape, which its benchmark figures are read against.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/prepared_set.h"
#include "request_generator.h"
#include "support/table_fixture.h"
#include "table_model_builder.h"
#include "tables/diagnostics.h"

namespace krv {
namespace {

// Keeps the errors and warnings, which say why a set did not load.
class Findings final : public Diagnostics {
 public:
  void Report(Severity severity, std::string_view file, int64_t row, std::string_view message) override {
    if (severity == Severity::kNotice) return;
    text_.append(file).append(":").append(std::to_string(row)).append(": ").append(message).push_back('\n');
  }
  void Notice(NoticeKind, std::string_view, int64_t, std::string_view) override {}
  bool WantsNotices() const override { return false; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

synth::RuleShape ShapeNamed(std::string_view name) {
  if (name == "broad") return synth::RuleShape::Broad();
  if (name == "national") return synth::RuleShape::National();
  return synth::RuleShape::Standard();
}

// Builds the set, writes it and prepares it as CS_Prepare does; the
// findings when it does not prepare, else empty.
std::string PrepareFailure(const synth::TableModel& model) {
  testing::TableDirectory dir;
  dir.Write("ValidationLists.csv.enc", model.ValidationListsCsv());
  dir.Write("Lists.csv.enc", model.ListsCsv());
  dir.Write("RuleDefs.csv.enc", model.RuleDefsCsv());
  dir.Write("TriggerAndRulesToHrg.csv.enc", model.TriggerCsv());
  dir.Write("ServiceLineToNPoC.csv.enc", model.NpocCsv());
  dir.Write("ServiceLineToOutputCode.csv.enc", model.OutputCodeCsv());
  PreparedSet::CarriedFields carried;
  Findings findings;
  bool prepared = false;
  const std::unique_ptr<const PreparedSet> set = PreparedSet::Build(dir.path(), &carried, &findings, &prepared);
  if (set != nullptr && prepared) return "";
  return findings.text().empty() ? std::string("not prepared, without a finding") : findings.text();
}

struct LoadCase {
  const char* shape;
  double scale;
  uint64_t seed;
};

std::string CaseName(const LoadCase& c) {
  std::string scale = std::to_string(c.scale);
  scale.erase(scale.find_last_not_of('0') + 1);
  if (scale.back() == '.') scale.pop_back();
  for (char& ch : scale) {
    if (ch == '.') ch = '_';
  }
  return std::string(c.shape) + "_scale" + scale + "_seed" + std::to_string(c.seed);
}

class TableModelLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(TableModelLoadTest, Prepares) {
  const LoadCase& c = GetParam();
  const synth::TableModel model = synth::TableModelBuilder(c.seed, c.scale, ShapeNamed(c.shape)).Build();
  EXPECT_EQ(PrepareFailure(model), "") << CaseName(c);
}

std::vector<LoadCase> SmallCases() {
  std::vector<LoadCase> cases;
  for (const char* shape : {"standard", "broad", "national"}) {
    for (double scale : {0.001, 0.005, 0.02, 0.1}) {
      for (uint64_t seed = 1; seed <= 6; ++seed) cases.push_back({shape, scale, seed});
    }
  }
  // Sets that once named a list which a hand-picked subset had left empty.
  cases.push_back({"broad", 1, 7});
  cases.push_back({"national", 1, 7});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Small, TableModelLoadTest, ::testing::ValuesIn(SmallCases()),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return CaseName(info.param); });

// One large set: the largest scale, whose many range lists are the likeliest
// to hold an empty one.
INSTANTIATE_TEST_SUITE_P(Large, TableModelLoadTest, ::testing::Values(LoadCase{"standard", 10, 1}),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return CaseName(info.param); });

// The national shape at full scale has the sizes of a national release.
TEST(NationalShapeTest, HasTheSizesOfANationalRelease) {
  const synth::TableModel model = synth::TableModelBuilder(1, 1, synth::RuleShape::National()).Build();
  auto near = [](size_t value, double target, double tolerance) {
    return value >= target * (1 - tolerance) && value <= target * (1 + tolerance);
  };
  EXPECT_PRED3(near, model.ValidationCodeCount("ICD"), 17000, 0.05);
  EXPECT_PRED3(near, model.ValidationCodeCount("OPCS"), 11000, 0.05);
  EXPECT_PRED3(near, model.lists.size(), 500, 0.15);
  EXPECT_PRED3(near, model.RuleCount(), 3000, 0.1);
  EXPECT_PRED3(near, model.TriggerRowCount("APC"), 4000, 0.05);
  EXPECT_EQ(model.TriggerKeyCount("APC"), 80u);
  EXPECT_PRED3(near, model.TriggerRowCount("NAC"), 600, 0.05);
  EXPECT_EQ(model.TriggerKeyCount("NAC"), 20u);
  EXPECT_PRED3(near, model.ServiceLineCount(), 200, 0.1);

  // Each key's rows come in runs of 1 to 7 that share their trigger rule.
  size_t run = 0;
  const synth::TableModel::TriggerRow* previous = nullptr;
  for (const synth::TableModel::TriggerRow& row : model.triggerRows) {
    if (row.mode != "APC" || row.variant != "Default" || row.serviceLine.empty()) continue;
    const bool same = previous != nullptr && previous->key == row.key && previous->triggerRule == row.triggerRule;
    run = same ? run + 1 : 1;
    EXPECT_LE(run, 7u) << row.key << " " << row.triggerRule;
    previous = &row;
  }
}

// Its requests: about 2.3 episodes per spell, 5.4 diagnoses and 2.9
// procedure codes per episode, 8 % with a first diagnosis that no
// validation list holds.
TEST(NationalShapeTest, RequestsHaveTheShapeOfNationalActivity) {
  const synth::TableModel model = synth::TableModelBuilder(1, 1, synth::RuleShape::National()).Build();
  const synth::TableModel::RequestShape& shape = model.vocabulary.requests;
  double spells = 0, episodes = 0;
  for (size_t i = 0; i < shape.episodeCounts.size(); ++i) {
    spells += shape.episodeCounts[i];
    episodes += shape.episodeCounts[i] * static_cast<double>(i + 1);
  }
  EXPECT_NEAR(episodes / spells, 2.3, 0.1);
  EXPECT_DOUBLE_EQ(shape.invalidFirstDiagnosis, 0.08);

  // The codes of every member `name` of `text`: the quoted texts of its array.
  auto codes = [](const std::string& text, std::string_view name) {
    size_t count = 0;
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
      const size_t end = text.find(']', at);
      for (size_t q = at + name.size(); q < end && q < text.size(); ++q) count += text[q] == '"' ? 1 : 0;
    }
    return count / 2;
  };
  synth::RequestGenerator generator(model.vocabulary, synth::RequestGenerator::Mode::kApc, 1);
  size_t diagnoses = 0, procedures = 0, episodeCount = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string& text = generator.Next();
    for (size_t at = text.find("{\"Id\":\"E"); at != std::string::npos; at = text.find("{\"Id\":\"E", at + 1)) {
      ++episodeCount;
    }
    diagnoses += codes(text, "\"Diagnosis\":[");
    procedures += codes(text, "\"Procedure\":[");
  }
  ASSERT_GT(episodeCount, 0u);
  EXPECT_NEAR(static_cast<double>(diagnoses) / static_cast<double>(episodeCount), 5.4, 0.4);
  EXPECT_NEAR(static_cast<double>(procedures) / static_cast<double>(episodeCount), 2.9, 0.4);
}

}  // namespace
}  // namespace krv
