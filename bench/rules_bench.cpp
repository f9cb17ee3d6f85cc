// Service-line assignment alone: AssignServiceLines for each APC episode of the
// workload that passes its checks, with "DGVP" already derived, as the mode
// calls it, by the plain walk and by the indexed engine.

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
  ServiceLineRuleSet plain;    // the plain walk
  ServiceLineRuleSet indexed;  // the indexed engine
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
      !engine->plain.SelectRules(engine->lookup, engine->referenceData, kApcRequirements.name,
                                 kApcRequirements.triggerVariant) ||
      !engine->indexed.SelectRules(engine->lookup, engine->referenceData, kApcRequirements.name,
                                   kApcRequirements.triggerVariant) ||
      !engine->indexed.BuildIndex(engine->referenceData.ruleListIndex())) {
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

const PreparedRules& Prepared() {
  static const std::unique_ptr<PreparedRules> engine = PrepareRules();
  return *engine;
}

// Each call's service lines and errors are removed afterwards, so every pass
// sees the same episodes (the gate items that a first pass adds stay).
void AssignEach(benchmark::State& state, const ServiceLineRuleSet& rules) {
  std::vector<Episode> episodes = Prepared().episodes;
  size_t next = 0;
  for (auto _ : state) {
    Episode& episode = episodes[next];
    benchmark::DoNotOptimize(rules.AssignServiceLines(episode));
    episode.GetOrAddItemList("ServiceLine").clear();
    episode.errors.clear();
    if (++next == episodes.size()) next = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void Rules_AssignServiceLines_Plain(benchmark::State& state) { AssignEach(state, Prepared().plain); }
BENCHMARK(Rules_AssignServiceLines_Plain)->Unit(benchmark::kMicrosecond);

void Rules_AssignServiceLines_Indexed(benchmark::State& state) { AssignEach(state, Prepared().indexed); }
BENCHMARK(Rules_AssignServiceLines_Indexed)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace krv::bench
