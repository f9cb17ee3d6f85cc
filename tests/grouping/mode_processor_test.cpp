/*
 * Runs the APC and NAC processors through the same checks of what Prepare sets and how often it
 * may be called. Each test writes the standard tables to a temporary directory, loads them into
 * ReferenceData, then walks one table of cases that pairs a factory with the requirements expected
 * of its product. Loading must come before Prepare, which reads the loaded data. A failed ASSERT
 * ends the whole test, so a fault in the first mode leaves the second untried.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "grouping/apc_processor.h"
#include "grouping/mode_requirements.h"
#include "grouping/nac_processor.h"
#include "support/recording_diagnostics.h"
#include "support/table_fixture.h"
#include "tables/reference_data.h"

namespace krv {
namespace {

using Recorder = testing::RecordingDiagnostics;

// Copies the views into owned strings, so that they compare directly with the lists the getters
// return.
std::vector<std::string> Names(std::span<const std::string_view> fields) { return {fields.begin(), fields.end()}; }

struct ModeCase {
  const char* name;
  // Builds a fresh, unprepared processor at each call; a shared one would refuse Prepare in
  // whichever test ran second. The lambdas below capture nothing, which lets them convert to this
  // plain pointer.
  std::unique_ptr<ModeProcessor> (*make)();
  const ModeRequirements* requirements;
};

const ModeCase kModes[] = {
    {"APC", [] { return std::unique_ptr<ModeProcessor>(std::make_unique<ApcProcessor>()); }, &kApcRequirements},
    {"NAC", [] { return std::unique_ptr<ModeProcessor>(std::make_unique<NacProcessor>()); }, &kNacRequirements},
};

// A successful preparation lists exactly the fields of the mode's
// requirements.
TEST(ModeProcessorTest, FieldListsAreTheRequirements) {
  testing::TableDirectory dir;
  WriteTables(dir, testing::StandardTables());
  ReferenceData data;
  ASSERT_TRUE(data.Load(dir.path()));
  for (const ModeCase& c : kModes) {
    std::unique_ptr<ModeProcessor> mode = c.make();
    ASSERT_TRUE(mode->Prepare(data, nullptr)) << c.name;
    EXPECT_EQ(mode->GetName(), std::string(c.requirements->name)) << c.name;
    EXPECT_TRUE(mode->GetInputSpellFields().empty()) << c.name;
    // Vector equality also covers order and repeats: the same names in another sequence fail.
    EXPECT_EQ(mode->GetInputEpisodeFields(), Names(c.requirements->inputEpisodeFields)) << c.name;
    EXPECT_EQ(mode->GetOutputSpellFields(), Names(c.requirements->outputSpellFields)) << c.name;
    EXPECT_EQ(mode->GetOutputEpisodeFields(), Names(c.requirements->outputEpisodeFields)) << c.name;
  }
}

// A mode is prepared once, on the tables it is built beside: a second
// Prepare, even on other tables, fails, says so, and keeps what the first
// one set.
TEST(ModeProcessorTest, SecondPrepareFailsAndChangesNothing) {
  testing::TableDirectory dir;
  WriteTables(dir, testing::StandardTables());
  ReferenceData data, other;
  ASSERT_TRUE(data.Load(dir.path()));
  // Loaded from the same directory, so the refusal below cannot be blamed on unusable tables.
  ASSERT_TRUE(other.Load(dir.path()));
  for (const ModeCase& c : kModes) {
    std::unique_ptr<ModeProcessor> mode = c.make();
    ASSERT_TRUE(mode->Prepare(data, nullptr)) << c.name;
    // A copy: a reference to the mode's own lists would equal itself whatever the second Prepare
    // changed.
    const ModeProcessor::FieldLists before = mode->GetFieldLists();
    Recorder recorder;
    EXPECT_FALSE(mode->Prepare(other, &recorder)) << c.name;
    EXPECT_TRUE(recorder.Has(Severity::kError, "mode is prepared once")) << c.name << "\n" << recorder.Errors();
    EXPECT_EQ(mode->GetFieldLists().outputEpisode, before.outputEpisode) << c.name;
    EXPECT_EQ(mode->GetFieldLists().inputEpisode, before.inputEpisode) << c.name;
  }
}

}  // namespace
}  // namespace krv
