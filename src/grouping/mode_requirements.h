#ifndef KRV_GROUPING_MODE_REQUIREMENTS_H_
#define KRV_GROUPING_MODE_REQUIREMENTS_H_

#include <array>
#include <span>
#include <string_view>

#include "rules/code_to_group_lookup.h"
#include "rules/procedure_hierarchy.h"

namespace krv {

// One rule of a mode's validator: the validation list, the item it checks,
// and whether the item may be absent.
struct ValidationRuleSpec {
  std::string_view list;
  std::string_view field;
  bool optional;
};

// What a mode takes from the reference data when it is prepared, and the one
// text it adds to a service line of its own. The modes prepare from these
// tables, and the tools and benchmarks that need to know what a mode needs
// read them here, so that no second copy can drift.
struct ModeRequirements {
  const char* name;  // as GetName gives it; also the trigger rows' mode
  std::string_view triggerVariant;
  // Every validation rule, in the order the validator runs them. A missing
  // list leaves its item unchecked (a warning), it does not fail the mode.
  std::span<const ValidationRuleSpec> validationRules;
  // The named lists the preparation needs, in the order it looks them up:
  // a missing one fails the mode.
  std::span<const std::string_view> namedLists;
  // Put before the dominant service line before it is mapped to its output
  // code; empty when the mode adds nothing.
  std::string_view dominantPrefix;
};

inline constexpr ValidationRuleSpec kApcValidationRules[] = {
    {"ADMIMETH", "ADMIMETH", false}, {"Age", "Age", false},           {"SEX", "SEX", false},
    {"MAINSPEF", "MAINSPEF", false}, {"CLASSPAT", "CLASSPAT", false}, {"TRETSPEF", "TRETSPEF", false},
    {"OPCS", "Procedure", true},     {"ICD", "Diagnosis", true},
};
inline constexpr ValidationRuleSpec kNacValidationRules[] = {
    {"Age", "Age", false},           {"ATTENDED", "ATTENDED", false}, {"SEX", "SEX", false},
    {"MAINSPEF", "MAINSPEF", false}, {"REFSOURC", "REFSOURC", false}, {"TRETSPEF", "TRETSPEF", false},
    {"ICD", "Diagnosis", true},      {"OPCS", "Procedure", true},
};

// The ranking lists of the dominance choice: per episode, and per spell.
inline constexpr std::string_view kEpisodeRankingList = "KR_dom";
inline constexpr std::string_view kSpellRankingList = "KR_dom_sp";

inline constexpr std::string_view kApcNamedLists[] = {
    CodeToGroupLookup::kApproachList, CodeToGroupLookup::kSiteList, ProcedureHierarchy::kRankingList,
    kEpisodeRankingList, kSpellRankingList,
};
// The NAC mode ranks no service lines, but its preparation still requires
// the episode ranking list.
inline constexpr std::string_view kNacNamedLists[] = {
    CodeToGroupLookup::kApproachList, CodeToGroupLookup::kSiteList, ProcedureHierarchy::kRankingList,
    kEpisodeRankingList,
};

inline constexpr ModeRequirements kApcRequirements = {"APC", "Default", kApcValidationRules, kApcNamedLists, ""};
inline constexpr ModeRequirements kNacRequirements = {"NAC", "Default", kNacValidationRules, kNacNamedLists,
                                                      "NCB"};

// Every mode, in the order the processor registers them by name.
inline constexpr std::array<const ModeRequirements*, 2> kModeRequirements = {&kApcRequirements,
                                                                             &kNacRequirements};

}  // namespace krv

#endif  // KRV_GROUPING_MODE_REQUIREMENTS_H_
