#include "plugin/field_types.h"

#include <array>
#include <utility>

namespace krv {

namespace {

// Nineteen names; a linear scan over so few short names is as fast as a hash
// and needs no construction at load time.
constexpr std::array<std::pair<std::string_view, int32_t>, 19> kFieldTypes = {{
    {"ServiceLine", kTextList},   {"DominantServiceLine", kSingleText},
    {"DominantNpoc", kSingleText}, {"DGVP", kSingleText},
    {"Loopback1", kSingleText},   {"Loopback2", kSingleText},
    {"Loopback3", kSingleText},   {"Id", kSingleText},
    {"Age", kSingleText},         {"SEX", kSingleText},
    {"CLASSPAT", kSingleText},    {"ADMIMETH", kSingleText},
    {"MAINSPEF", kSingleText},    {"TRETSPEF", kSingleText},
    {"Diagnosis", kTextList},     {"Procedure", kTextList},
    {"PROCODET", kSingleText},    {"ATTENDED", kSingleText},
    {"REFSOURC", kSingleText},
}};

}  // namespace

std::optional<int32_t> GetFieldType(std::string_view name) {
  for (const auto& [field, type] : kFieldTypes) {
    if (field == name) return type;
  }
  return std::nullopt;
}

}  // namespace krv
