#include "table_set_check.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

#include "common/nearest_name.h"
#include "grouping/apc_processor.h"
#include "record/field_types.h"
#include "grouping/mode_requirements.h"
#include "grouping/nac_processor.h"
#include "tables/condition_kind.h"
#include "tables/table_file_reader.h"
#include "tables/table_file_writer.h"
#include "table_commands.h"
#include "table_set_files.h"
#include "tool_files.h"

namespace krv::tables {

namespace fs = std::filesystem;

namespace {

// What each mode needs and selects, as the modes themselves prepare from it.
constexpr const auto& kModes = kModeRequirements;

bool IsMode(std::string_view name) {
  return std::any_of(kModes.begin(), kModes.end(),
                     [name](const ModeRequirements* mode) { return name == mode->name; });
}

// The modes that select `mode` / `variant` of the trigger table: none, or
// the one of that name when the variant is the one it selects.
const ModeRequirements* SelectingMode(std::string_view mode, std::string_view variant) {
  for (const ModeRequirements* requirements : kModes) {
    if (mode == requirements->name && variant == requirements->triggerVariant) return requirements;
  }
  return nullptr;
}

// "the APC mode", "the APC and NAC modes", "the A, B and C modes".
std::string ModesPhrase(const std::vector<std::string_view>& modes) {
  std::string text = "the ";
  for (size_t i = 0; i < modes.size(); ++i) {
    if (i > 0) text += i + 1 == modes.size() ? " and " : ", ";
    text += modes[i];
  }
  return text + (modes.size() == 1 ? " mode" : " modes");
}

// Collects what a mode's preparation reports, to be sifted before it joins
// the report.
class CollectedDiagnostics final : public Diagnostics {
 public:
  struct Item {
    Severity severity;
    std::string file;
    std::string message;
  };
  void Report(Severity severity, std::string_view file, int64_t, std::string_view message) override {
    try {
      items.push_back(Item{severity, std::string(file), std::string(message)});
    } catch (...) {
    }
  }
  std::vector<Item> items;
};

int FileRank(std::string_view file) {
  auto it = std::find(kTableFiles.begin(), kTableFiles.end(), file);
  return static_cast<int>(it - kTableFiles.begin());  // the set as a whole comes last
}

int64_t LastLine(std::string_view text) {
  return static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// "1 error", "2 errors".
std::string Counted(int64_t count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// "mode APC", "modes APC, NAC".
std::string ModeList(const std::set<std::string>& modes) {
  std::string text = modes.size() == 1 ? "mode " : "modes ";
  bool first = true;
  for (const std::string& mode : modes) {
    if (!first) text += ", ";
    text += mode;
    first = false;
  }
  return text;
}

}  // namespace

bool TableSetCheck::Examine(bool* loaded, std::string* error) {
  std::error_code code;
  if (options_.sources == nullptr && !fs::is_directory(options_.directory, code)) {
    *error = "check: " + Quoted(options_.directory) + " is not a directory";
    return false;
  }
  if (options_.plain) {
    if (!staging_.Create(error)) return false;
    loadDirectory_ = staging_.path();
  } else {
    loadDirectory_ = options_.directory;
    if (!loadDirectory_.ends_with('/')) loadDirectory_ += '/';
  }
  if (!ReadTables(error)) return false;

  referenceData_.SetKey(options_.key);
  referenceData_.SetReportEveryError(true);
  *loaded = referenceData_.Load(loadDirectory_, &report_);
  if (!options_.plain) HintAtPlainSources();
  CheckTriggerHeading();
  CheckAcrossTables();
  report_.SortByFile(FileRank);
  return true;
}

// Each check looks across the tables it needs, when all of them were read:
// a table that is missing would otherwise turn into a finding on every row
// that names into it. The trigger rows are only whole when their rules were
// read too.
void TableSetCheck::CheckAcrossTables() {
  auto read = [this](std::initializer_list<std::string_view> files) {
    return std::all_of(files.begin(), files.end(), [this](std::string_view f) { return referenceData_.WasRead(f); });
  };
  const bool rules = read({ReferenceData::kListsFile, ReferenceData::kRuleDefinitionsFile});
  const bool triggers = rules && read({ReferenceData::kTriggerTableFile});
  if (triggers) {
    CheckServiceLineMappings(read({ReferenceData::kNpocFile}), read({ReferenceData::kOutputCodeFile}));
    CheckUnusedRules();
    CheckTriggerNames();
  }
  if (read({ReferenceData::kRuleDefinitionsFile})) CheckRuleConditions();
  if (rules && read({ReferenceData::kValidationListsFile})) CheckListCodesAreValid();
  CheckModeRequirements(read({ReferenceData::kListsFile}), triggers);
  if (triggers && read({ReferenceData::kValidationListsFile})) PrepareModes();
}

std::string TableSetCheck::UnreadFiles() const {
  std::string names;
  for (std::string_view file : kTableFiles) {
    if (referenceData_.WasRead(file)) continue;
    if (!names.empty()) names += ", ";
    names += fs::path(DisplayName(file)).filename().string();
  }
  return names;
}

int TableSetCheck::Run(std::ostream& out) {
  bool loaded = false;
  std::string error;
  if (!Examine(&loaded, &error)) return ReportFailure(error);
  report_.Print(out, [this](std::string_view file) { return DisplayName(file); });
  out << DisplayName({}) << ": " << Counted(report_.Count(Severity::kError), "error") << ", "
      << Counted(report_.Count(Severity::kWarning), "warning") << ", "
      << Counted(report_.Count(Severity::kNotice), "notice");
  if (!loaded) {
    out << "; the table set does not load";
    const std::string unread = UnreadFiles();
    if (!unread.empty()) out << ", so the checks across tables that need " << unread << " did not run";
  }
  out << "\n";
  if (report_.Count(Severity::kError) > 0) return 2;
  return options_.strict && report_.Count(Severity::kWarning) > 0 ? 1 : 0;
}

int64_t TableSetCheck::RunBeforeBuild(std::ostream& out, std::string* error) {
  bool loaded = false;
  if (!Examine(&loaded, error)) return -1;
  report_.Print(out, [this](std::string_view file) { return DisplayName(file); }, Severity::kWarning);
  return report_.Count(Severity::kError);
}

// Reads each of the six files once: one that cannot be read is an error of
// its own (the loader would only meet it if the load got that far), and the
// loader's error for it is left out; a plain source is encrypted into the
// staging directory for the loader.
bool TableSetCheck::ReadTables(std::string* error) {
  for (size_t i = 0; i < kTableFiles.size(); ++i) {
    const std::string_view file = kTableFiles[i];
    std::string bytes, readError;
    if (options_.sources != nullptr) {
      bytes = (*options_.sources)[i];
    } else if (!ReadWholeFile(DisplayName(file), &bytes, &readError)) {
      report_.Add(Severity::kError, file, 0, readError);
      report_.SuppressOpenError(file);
      continue;
    }
    std::string plain;
    bool padded;
    if (options_.plain) {
      std::string encrypted = EncryptTableText(bytes, options_.key);
      if (!WriteFileAtomically(loadDirectory_ + std::string(file), encrypted, error)) return false;
      padded = encrypted.size() > bytes.size();
      plain = std::move(bytes);
    } else {
      // A file whose length is not a whole number of blocks is completed
      // while it is read, and only the bytes read are used: no zero byte
      // reaches a cell then.
      plain = DecryptTableText(bytes, options_.key);
      padded = bytes.size() % 8 == 0 && plain.size() < bytes.size();
    }
    std::string warning = padded ? UnterminatedLastRowWarning(plain) : std::string();
    if (!warning.empty()) report_.Add(Severity::kWarning, file, LastLine(plain), warning);
    CheckNulBytes(file, plain);
  }
  return true;
}

// A NUL byte is kept in its cell, and grouping writes it into responses
// ("NP420C\u0000"); no table means one.
void TableSetCheck::CheckNulBytes(std::string_view file, std::string_view plain) {
  const size_t first = plain.find('\0');
  if (first == std::string_view::npos) return;
  int64_t rows = 0;
  int64_t lastRow = -1;
  for (size_t at = first; at != std::string_view::npos; at = plain.find('\0', at + 1)) {
    const int64_t row = LastLine(plain.substr(0, at));
    if (row != lastRow) ++rows;
    lastRow = row;
  }
  report_.Add(Severity::kWarning, file, LastLine(plain.substr(0, first)),
              "a NUL byte in a cell: it stays part of the cell's text" +
                  (rows > 1 ? " (also on " + Counted(rows - 1, "later row") + ")" : std::string()));
}

void TableSetCheck::HintAtPlainSources() {
  bool anyTableFile = false, anySource = false;
  std::error_code code;
  for (std::string_view file : kTableFiles) {
    anyTableFile = anyTableFile || fs::exists(loadDirectory_ + std::string(file), code);
    anySource = anySource || fs::exists(loadDirectory_ + SourceName(file), code);
  }
  if (!anyTableFile && anySource) {
    report_.Add(Severity::kNotice, {}, 0,
                "the directory holds plain sources (X.csv), not table files: check it with --plain");
  }
}

// The loader always skips the first line of the trigger table as a heading;
// a data row there is lost without a trace.
void TableSetCheck::CheckTriggerHeading() {
  TableFileReader reader;
  TableFileOptions noHeader;
  if (!reader.Open(loadDirectory_ + std::string(ReferenceData::kTriggerTableFile), options_.key, noHeader)) {
    return;
  }
  if (reader.ReadRow() < ReferenceData::kTriggerTableColumns) return;
  const std::string& mode = reader.Cells()[0];
  bool isMode = referenceData_.triggerTable().contains(mode) || IsMode(mode);
  if (isMode) {
    report_.Add(Severity::kWarning, ReferenceData::kTriggerTableFile, 1,
                "the first line is always skipped as a heading, but it reads as a trigger row of mode " +
                    Quoted(mode) + ": that row is lost");
  }
}

// The service lines the trigger rows can assign, looked up as the modes look
// them up: NPoC and output code by the service line itself, and in a mode
// with a dominant prefix (NAC) the dominant service line again with it.
void TableSetCheck::CheckServiceLineMappings(bool npocRead, bool outputCodesRead) {
  struct Use {
    std::set<std::string> modes;
    bool selected = false;  // by a mode, through the variant it selects
    std::set<const ModeRequirements*> prefixedBy;  // selecting modes with a dominant prefix
  };
  std::map<std::string, Use> uses;
  for (const auto& [mode, variants] : referenceData_.triggerTable()) {
    for (const auto& [variant, keys] : variants) {
      const ModeRequirements* selecting = SelectingMode(mode, variant);
      for (const auto& [key, groups] : keys) {
        for (const TriggerGroup& group : groups) {
          for (const TriggerEntry& entry : group.entries) {
            Use& use = uses[entry.serviceLine];
            use.modes.insert(mode);
            use.selected = use.selected || selecting != nullptr;
            if (selecting != nullptr && !selecting->dominantPrefix.empty()) use.prefixedBy.insert(selecting);
          }
        }
      }
    }
  }
  const CodeMap& npoc = referenceData_.serviceLineToNpoc();
  const CodeMap& outputCodes = referenceData_.serviceLineToOutputCode();
  for (const auto& [serviceLine, use] : uses) {
    // Rows that no mode selects are loaded and never used: worth knowing, no more.
    const Severity severity = use.selected ? Severity::kWarning : Severity::kNotice;
    const std::string what = "service line " + Quoted(serviceLine) + " of the trigger rows (" + ModeList(use.modes) + ")";
    if (npocRead && !npoc.contains(serviceLine)) {
      report_.Add(severity, ReferenceData::kNpocFile, 0,
                  what + " has no NPoC code: \"DominantNpoc\" stays empty when it is dominant");
    }
    if (outputCodesRead && !outputCodes.contains(serviceLine)) {
      report_.Add(severity, ReferenceData::kOutputCodeFile, 0,
                  what + " has no output code: the response gives it unmapped");
    }
    for (const ModeRequirements* mode : use.prefixedBy) {
      if (!outputCodesRead) break;
      std::string prefixed = std::string(mode->dominantPrefix) + serviceLine;
      if (outputCodes.contains(prefixed)) continue;
      report_.Add(Severity::kNotice, ReferenceData::kOutputCodeFile, 0,
                  std::string(mode->name) + " dominant service line " + Quoted(prefixed) +
                      " has no output code: the response gives it unmapped");
    }
  }
}

void TableSetCheck::CheckUnusedRules() {
  std::set<const Rule*> used;
  for (const auto& [mode, variants] : referenceData_.triggerTable()) {
    for (const auto& [variant, keys] : variants) {
      for (const auto& [key, groups] : keys) {
        for (const TriggerGroup& group : groups) {
          used.insert(group.triggerRule);
          for (const TriggerEntry& entry : group.entries) used.insert(entry.entryRule);
        }
      }
    }
  }
  std::vector<std::string_view> unused;
  for (const auto& [name, rule] : referenceData_.ruleDefinitions()) {
    if (!used.contains(&rule)) unused.push_back(name);
  }
  std::sort(unused.begin(), unused.end());
  for (std::string_view name : unused) {
    report_.Add(Severity::kNotice, ReferenceData::kRuleDefinitionsFile, 0,
                "rule " + Quoted(name) + " is defined but no trigger row names it");
  }
}

namespace {

// The items that rules can find on an episode: the names with an item type
// (what requests bring and the modes derive), and the untyped items that the
// modes read or add themselves.
bool IsKnownItem(std::string_view item) {
  return GetFieldType(item).has_value() || item == "CSNum" || item == "GateTriggerField" ||
         item == "GateTriggerPos";
}

std::vector<std::string> KnownItemNames() {
  std::vector<std::string> names;
  for (int32_t i = 0; i < kFieldCount; ++i) names.emplace_back(FieldName(i));
  names.insert(names.end(), {"CSNum", "GateTriggerField", "GateTriggerPos"});
  return names;
}

bool ReadsDataItem(ConditionKind kind) { return KindInfo(kind).input == ConditionInput::kDataItem; }

// Kinds and items for which the positions pick entries of a list.
bool UsesPositions(const RuleCondition& condition) {
  switch (KindInfo(condition.kind).positions) {
    case PositionUse::kNone:
      return false;
    case PositionUse::kDataItem:
      return condition.dataItemType != FieldType::kSingleText;
    case PositionUse::kProcedure:
      return true;
  }
  return false;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Conditions that can never hold as written. One finding per rule and
// problem, in rule-name order: the rows of a rule share their carried-over
// cells, so a wrong cell often repeats.
void TableSetCheck::CheckRuleConditions() {
  const std::vector<std::string> itemNames = KnownItemNames();
  std::vector<std::string_view> names;
  for (const auto& [name, rule] : referenceData_.ruleDefinitions()) names.push_back(name);
  std::sort(names.begin(), names.end());
  for (std::string_view name : names) {
    const Rule& rule = referenceData_.ruleDefinitions().find(name)->second;
    std::set<std::string> findings;
    for (const RuleCondition& condition : rule.conditions) {
      if (ReadsDataItem(condition.kind) && !IsKnownItem(condition.dataItem)) {
        const std::string nearest = tools::NearestName(condition.dataItem, itemNames);
        findings.insert("data item " + Quoted(condition.dataItem) +
                        " is no item that a mode reads or derives, so the condition never holds" +
                        (nearest.empty() ? std::string() : " (did you mean " + Quoted(nearest) + "?)"));
      }
      if (!UsesPositions(condition)) continue;
      if (condition.firstPosition <= 0 || condition.lastPosition <= 0) {
        findings.insert("position " + std::to_string(std::min(condition.firstPosition, condition.lastPosition)) +
                        ": positions count from 1, so entries before the first are never looked at");
      }
      if (condition.firstPosition > condition.lastPosition) {
        findings.insert("first position " + std::to_string(condition.firstPosition) + " is after the last, " +
                        std::to_string(condition.lastPosition) + ", so the condition never holds");
      }
    }
    for (const std::string& finding : findings) {
      report_.Add(Severity::kWarning, ReferenceData::kRuleDefinitionsFile, 0,
                  "rule " + Quoted(name) + ": " + finding);
    }
  }
}

// A mode or variant that differs from the one a mode selects only in letter
// case is never selected: the names are compared exactly.
void TableSetCheck::CheckTriggerNames() {
  std::vector<std::pair<std::string, std::string>> found;  // (mode, variant) in name order
  for (const auto& [mode, variants] : referenceData_.triggerTable()) {
    for (const auto& [variant, keys] : variants) found.emplace_back(mode, variant);
  }
  std::sort(found.begin(), found.end());
  std::set<std::string> reportedModes;
  for (const auto& [mode, variant] : found) {
    for (const ModeRequirements* requirements : kModes) {
      if (mode != requirements->name && EqualIgnoringCase(mode, requirements->name)) {
        if (reportedModes.insert(mode).second) {
          report_.Add(Severity::kWarning, ReferenceData::kTriggerTableFile, 0,
                      "trigger rows of mode " + Quoted(mode) + " are never selected: the mode is " +
                          Quoted(requirements->name) + ", in that case");
        }
      } else if (mode == requirements->name && variant != requirements->triggerVariant &&
                 EqualIgnoringCase(variant, requirements->triggerVariant)) {
        report_.Add(Severity::kWarning, ReferenceData::kTriggerTableFile, 0,
                    "trigger rows of mode " + std::string(mode) + ", variant " + Quoted(variant) +
                        " are never selected: the variant is " + Quoted(requirements->triggerVariant) +
                        ", in that case");
      }
    }
  }
}

// Codes of a list that rules look up diagnoses or procedures (the coded list
// items) in, which the validation lists of that item lack: an episode with such a code fails its
// checks before any rule sees it (a notice: the list may serve other items
// too).
void TableSetCheck::CheckListCodesAreValid() {
  std::map<const CodeValueMap*, std::string_view> listNames;
  for (const auto& [name, list] : referenceData_.lists()) listNames[&list] = name;
  // List -> (item, first rule naming it), in list-name order.
  std::map<std::string_view, std::pair<std::string_view, std::string_view>> read;
  for (const auto& [ruleName, rule] : referenceData_.ruleDefinitions()) {
    for (const RuleCondition& condition : rule.conditions) {
      const ConditionInput input = KindInfo(condition.kind).input;
      if (condition.list == nullptr || input == ConditionInput::kNothing) continue;
      // The dominant procedure is a procedure code.
      const std::string_view item =
          input == ConditionInput::kDataItem ? std::string_view(condition.dataItem) : std::string_view("Procedure");
      auto name = listNames.find(condition.list);
      if (name == listNames.end()) continue;
      auto [entry, added] = read.try_emplace(name->second, item, ruleName);
      if (!added && entry->second.first == item && ruleName < entry->second.second) entry->second.second = ruleName;
    }
  }
  for (const auto& [listName, use] : read) {
    const auto& [item, ruleName] = use;
    std::set<std::string_view> validation;
    for (const ModeRequirements* requirements : kModes) {
      for (const ValidationRuleSpec& rule : requirements->validationRules) {
        if (rule.field == item) validation.insert(rule.list);
      }
    }
    // Lists of codes (diagnoses, procedures) only; an item that no
    // validation list checks has nothing to compare with.
    if (validation.empty() || GetFieldTypeOrNone(item) != FieldType::kTextList) continue;
    std::vector<std::string_view> missing;
    for (const auto& entry : referenceData_.lists().find(listName)->second) {
      const std::string_view code = entry.code();
      const bool valid = std::any_of(validation.begin(), validation.end(), [&](std::string_view vlist) {
        auto found = referenceData_.validationLists().find(vlist);
        return found != referenceData_.validationLists().end() && found->second.contains(code);
      });
      if (!valid) missing.push_back(code);
    }
    if (missing.empty()) continue;
    std::sort(missing.begin(), missing.end());
    std::string shown;
    for (size_t i = 0; i < missing.size() && i < 5; ++i) shown += (i == 0 ? "" : ", ") + Quoted(missing[i]);
    if (missing.size() > 5) shown += ", ...";
    report_.Add(Severity::kNotice, ReferenceData::kListsFile, 0,
                "list " + Quoted(listName) + " (" + std::string(item) + " of rule " + Quoted(ruleName) + ") has " +
                    Counted(static_cast<int64_t>(missing.size()), "code") + " that no validation list of " +
                    std::string(item) + " holds: " + shown);
  }
}

// Everything a mode's preparation needs, all of it at once (the preparation
// itself stops at the first gap). A gap fails the plug-in's preparation as a
// whole, so each is an error.
void TableSetCheck::CheckModeRequirements(bool listsRead, bool triggersRead) {
  // Each named list once, in the order the modes first need it, with the
  // modes that need it.
  std::vector<std::pair<std::string_view, std::vector<size_t>>> needs;
  for (size_t i = 0; i < kModes.size(); ++i) {
    for (std::string_view list : kModes[i]->namedLists) {
      auto need = std::find_if(needs.begin(), needs.end(), [list](const auto& n) { return n.first == list; });
      if (need == needs.end()) need = needs.insert(needs.end(), {list, {}});
      need->second.push_back(i);
    }
  }
  for (const auto& [list, modes] : needs) {
    if (!listsRead || referenceData_.FindList(list) != nullptr) continue;
    std::vector<std::string_view> names;
    for (size_t i : modes) {
      names.push_back(kModes[i]->name);
      modeFailed_[i] = true;
    }
    report_.Add(Severity::kError, ReferenceData::kListsFile, 0,
                "named list " + Quoted(list) + " is missing: " + ModesPhrase(names) + " cannot be prepared");
  }
  if (!triggersRead) return;
  const TriggerTable& triggers = referenceData_.triggerTable();
  for (size_t i = 0; i < kModes.size(); ++i) {
    const std::string_view mode = kModes[i]->name;
    const std::string_view variant = kModes[i]->triggerVariant;
    auto variants = triggers.find(mode);
    if (variants != triggers.end() && variants->second.contains(variant)) continue;
    std::string message = variants == triggers.end()
                              ? "no trigger rows for mode " + Quoted(mode)
                              : "the trigger rows of mode " + Quoted(mode) + " have no variant " + Quoted(variant);
    report_.Add(Severity::kError, ReferenceData::kTriggerTableFile, 0,
                message + ": the " + std::string(mode) + " mode cannot be prepared");
    modeFailed_[i] = true;
  }
}

// The modes' own preparation: its warnings (validation lists it lacks) are
// findings as they stand; its errors only where the requirements above did
// not already explain the failure.
void TableSetCheck::PrepareModes() {
  ApcProcessor apc;
  NacProcessor nac;
  // In the order of kModes, whose failures modeFailed_ holds.
  IModeProcessor* modes[] = {&apc, &nac};
  static_assert(std::size(modes) == kModes.size());
  for (size_t i = 0; i < std::size(modes); ++i) {
    CollectedDiagnostics collected;
    const bool prepared = modes[i]->Prepare(referenceData_, &collected);
    bool explained = modeFailed_[i];
    for (const CollectedDiagnostics::Item& item : collected.items) {
      if (item.severity == Severity::kError && modeFailed_[i]) continue;
      report_.Add(item.severity, item.file, 0, item.message);
      explained = explained || item.severity == Severity::kError;
    }
    if (!prepared && !explained) {
      report_.Add(Severity::kError, {}, 0, std::string("the ") + modes[i]->GetName() + " mode cannot be prepared");
    }
  }
}

std::string TableSetCheck::DisplayName(std::string_view file) const {
  if (file.empty()) return options_.directory;
  return (fs::path(options_.directory) / (options_.plain ? SourceName(file) : std::string(file))).string();
}

}  // namespace krv::tables
