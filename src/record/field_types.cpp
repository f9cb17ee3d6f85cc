#include "record/field_types.h"

#include <array>
#include <utility>

namespace krv {

namespace {

// Nineteen names; a linear scan over so few short names is as fast as a hash
// and needs no construction at load time.
constexpr std::array<std::pair<std::string_view, int32_t>, kFieldCount> kFieldTypes = {{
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
  const int32_t index = FieldIndex(name);
  if (index < 0) return std::nullopt;
  return kFieldTypes[static_cast<size_t>(index)].second;
}

int32_t FieldIndex(std::string_view name) {
  if (name.empty()) return -1;
  for (size_t i = 0; i < kFieldTypes.size(); ++i) {
    // Length and first byte rule out nearly every other name before the
    // bytes are compared.
    const std::string_view field = kFieldTypes[i].first;
    if (field.size() == name.size() && field[0] == name[0] && field == name) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace krv
