#include "plugin/prepared_set.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "tables/diagnostics.h"

namespace krv {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

bool EndsInSeparator(std::string_view directory) {
  return !directory.empty() && (directory.back() == '/' || directory.back() == kSeparator);
}

// The directory is joined to each file name as given, so a directory without
// its final separator makes every file name wrong at once: six "cannot open"
// lines that do not say why. When a table file is there with the separator,
// one more line says so. Only on a failed load, so it costs nothing else.
void HintAtMissingSeparator(std::string_view directory, Diagnostics* diagnostics) {
  if (diagnostics == nullptr || directory.empty() || EndsInSeparator(directory)) return;
  std::string withSeparator(directory);
  withSeparator += kSeparator;
  bool found = false;
  for (std::string_view file : ReferenceData::kTableFiles) {
    std::error_code ignored;
    found = found || std::filesystem::is_regular_file(withSeparator + std::string(file), ignored);
  }
  if (!found) return;
  diagnostics->Report(Severity::kError, {}, 0,
                      "the table directory \"" + std::string(directory) +
                          "\" does not end in a path separator, and the table files are in it: give \"" +
                          withSeparator + "\"");
}

}  // namespace

PreparedSet::PreparedSet() = default;
PreparedSet::~PreparedSet() = default;

std::unique_ptr<const PreparedSet> PreparedSet::Build(std::string_view directory,
                                                      CarriedFields* carried,
                                                      Diagnostics* diagnostics, bool* prepared,
                                                      RuleEngine engine) {
  *prepared = false;
  auto set = std::make_unique<PreparedSet>();
  if (!set->referenceData_.Load(directory, diagnostics)) {
    HintAtMissingSeparator(directory, diagnostics);
    return nullptr;
  }
  set->listNames_ = ListNameIndex(set->referenceData_.lists());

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
