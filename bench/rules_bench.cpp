// Service-line assignment alone: AssignServiceLines for each APC episode of the
// workload that passes its checks, with "DGVP" already derived, as the mode
// calls it. Each call's service lines and errors are removed afterwards, so
// every pass sees the same episodes.

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "grouping/episode_validator.h"
#include "grouping/mode_requirements.h"
#include "plugin/request_reader.h"
#include "tables/reference_data.h"
#include "rules/code_to_group_lookup.h"
#include "rules/procedure_hierarchy.h"
#include "rules/service_line_rule_set.h"
#include "workload.h"

namespace krv::bench {
namespace {

struct PreparedRules {
  ReferenceData referenceData;
  CodeToGroupLookup lookup;
  ServiceLineRuleSet rules;
  ProcedureHierarchy hierarchy;
  std::vector<Episode> episodes;
};

// The APC mode's checks, for choosing the episodes that it would group.
bool PassesApcChecks(const EpisodeValidator& validator, Episode& episode) {
  if (!validator.Validate(episode) || !episode.errors.empty()) return false;
  const std::vector<std::string>* diagnoses = episode.FindItemList("Diagnosis");
  const std::string* provider = episode.FindItem("PROCODET");
  return diagnoses != nullptr && !diagnoses->empty() && !diagnoses->front().empty() && provider != nullptr &&
         !provider->empty();
}

std::unique_ptr<PreparedRules> PrepareRules() {
  const Workload& workload = CurrentWorkload();
  auto engine = std::make_unique<PreparedRules>();
  if (!engine->referenceData.Load(workload.tables()) || !engine->lookup.Prepare(engine->referenceData) ||
      !engine->hierarchy.Prepare(engine->referenceData) ||
      !engine->rules.SelectRules(engine->lookup, engine->referenceData, kApcRequirements.name,
                                 kApcRequirements.triggerVariant)) {
    throw std::runtime_error("the workload tables do not prepare");
  }
  EpisodeValidator validator(engine->referenceData);
  for (const ValidationRuleSpec& rule : kApcRequirements.validationRules) {
    validator.AddRule(rule.list, rule.optional, rule.field);
  }
  for (const WorkloadRequest& text : Workload::ReadRequests(workload.apcPath(), RequestLimit())) {
    Request request;
    Spell spell;
    if (!ReadRequest(text.text.c_str(), &request, &spell) || request.group != kApcRequirements.name) continue;
    for (Episode& episode : spell.episodes) {
      if (!PassesApcChecks(validator, episode)) continue;
      engine->hierarchy.DeriveDgvp(episode);
      engine->episodes.push_back(std::move(episode));
    }
  }
  return engine;
}

void Rules_AssignServiceLines_Episode(benchmark::State& state) {
  static const std::unique_ptr<PreparedRules> engine = PrepareRules();
  std::vector<Episode>& episodes = engine->episodes;
  size_t next = 0;
  for (auto _ : state) {
    Episode& episode = episodes[next];
    benchmark::DoNotOptimize(engine->rules.AssignServiceLines(episode));
    episode.GetOrAddItemList("ServiceLine").clear();
    episode.errors.clear();
    if (++next == episodes.size()) next = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(Rules_AssignServiceLines_Episode)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace krv::bench
