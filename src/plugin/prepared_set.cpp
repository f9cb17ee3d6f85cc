#include "plugin/prepared_set.h"

namespace krv {

PreparedSet::PreparedSet() = default;
PreparedSet::~PreparedSet() = default;

std::unique_ptr<const PreparedSet> PreparedSet::Build(std::string_view directory,
                                                      CarriedFields* carried,
                                                      Diagnostics* diagnostics, bool* prepared,
                                                      RuleEngine engine) {
  *prepared = false;
  auto set = std::make_unique<PreparedSet>();
  if (!set->referenceData_.Load(directory, diagnostics)) return nullptr;

  // Both modes are routed as soon as the tables loaded; the modes are
  // prepared in the order of their names, so that their findings appear in
  // the order the schema lists the modes.
  struct Step {
    ModeProcessor* mode;
    ModeProcessor::FieldLists* fields;
  };
  const Step steps[] = {{&set->apcMode_, &carried->apc}, {&set->nacMode_, &carried->nac}};
  bool all = true;
  for (const Step& step : steps) {
    step.mode->SetFieldLists(*step.fields);
    step.mode->UseRuleIndex(engine == RuleEngine::kIndexed);
    set->modes_.try_emplace(step.mode->GetName(), step.mode);
  }
  for (const Step& step : steps) {
    if (step.mode->Prepare(set->referenceData_, diagnostics)) {
      *step.fields = step.mode->GetFieldLists();
    } else {
      all = false;
    }
  }
  *prepared = all;
  return set;
}

const IModeProcessor* PreparedSet::FindMode(std::string_view name) const {
  auto it = modes_.find(name);
  return it == modes_.end() ? nullptr : it->second;
}

}  // namespace krv
