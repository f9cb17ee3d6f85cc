#ifndef KRV_GROUPING_MODE_REQUIREMENTS_H_
#define KRV_GROUPING_MODE_REQUIREMENTS_H_

#include <array>
#include <span>
#include <string_view>

#include "grouping/response_member.h"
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

// What a mode takes from the reference data when it is prepared, the one
// text it adds to a service line of its own, and the items it reads and
// writes. The modes prepare from these tables, and the tools and benchmarks
// that need to know what a mode needs or answers read them here, so that no
// second copy can drift.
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
  // The items a successful preparation lists in the schema and the response
  // writes, in order: what the mode reads of each episode (after its "Id"),
  // and what it writes into the spell and each episode (after "Id" and
  // "Errors"). No mode reads spell items besides "Id".
  std::span<const std::string_view> inputEpisodeFields;
  std::span<const std::string_view> outputSpellFields;
  std::span<const std::string_view> outputEpisodeFields;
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

inline constexpr std::string_view kApcInputEpisodeFields[] = {
    "PROCODET", "Age", "SEX", "CLASSPAT", "ADMIMETH", "MAINSPEF", "TRETSPEF", "Diagnosis", "Procedure",
};
inline constexpr std::string_view kNacInputEpisodeFields[] = {
    "PROCODET", "Age", "SEX", "ATTENDED", "REFSOURC", "MAINSPEF", "TRETSPEF", "Diagnosis", "Procedure",
};
inline constexpr std::string_view kApcOutputSpellFields[] = {ResponseMember::kDominantNpoc,
                                                             ResponseMember::kDominantServiceLine};
inline constexpr std::string_view kApcOutputEpisodeFields[] = {
    ResponseMember::kDominantNpoc, ResponseMember::kDominantServiceLine, ResponseMember::kServiceLine};
// The NAC mode's one episode stands for the spell: the spell has no items
// of its own.
inline constexpr std::span<const std::string_view> kNacOutputSpellFields = {};
inline constexpr std::string_view kNacOutputEpisodeFields[] = {ResponseMember::kDominantNpoc,
                                                               ResponseMember::kDominantServiceLine};

inline constexpr ModeRequirements kApcRequirements = {
    "APC", "Default", kApcValidationRules, kApcNamedLists, "",
    kApcInputEpisodeFields, kApcOutputSpellFields, kApcOutputEpisodeFields};
inline constexpr ModeRequirements kNacRequirements = {
    "NAC", "Default", kNacValidationRules, kNacNamedLists, "NCB",
    kNacInputEpisodeFields, kNacOutputSpellFields, kNacOutputEpisodeFields};

// Every mode, in the order the processor registers them by name.
inline constexpr std::array<const ModeRequirements*, 2> kModeRequirements = {&kApcRequirements,
                                                                             &kNacRequirements};

}  // namespace krv

#endif  // KRV_GROUPING_MODE_REQUIREMENTS_H_
