#include "record/field_types.h"

#include <array>
#include <utility>

namespace krv {

namespace {

// Nineteen names; a linear scan over so few short names is as fast as a hash
// and needs no construction at load time.
constexpr std::array<std::pair<std::string_view, FieldType>, kFieldCount> kFieldTypes = {{
    {"ServiceLine", FieldType::kTextList},   {"DominantServiceLine", FieldType::kSingleText},
    {"DominantNpoc", FieldType::kSingleText}, {"DGVP", FieldType::kSingleText},
    {"Loopback1", FieldType::kSingleText},   {"Loopback2", FieldType::kSingleText},
    {"Loopback3", FieldType::kSingleText},   {"Id", FieldType::kSingleText},
    {"Age", FieldType::kSingleText},         {"SEX", FieldType::kSingleText},
    {"CLASSPAT", FieldType::kSingleText},    {"ADMIMETH", FieldType::kSingleText},
    {"MAINSPEF", FieldType::kSingleText},    {"TRETSPEF", FieldType::kSingleText},
    {"Diagnosis", FieldType::kTextList},     {"Procedure", FieldType::kTextList},
    {"PROCODET", FieldType::kSingleText},    {"ATTENDED", FieldType::kSingleText},
    {"REFSOURC", FieldType::kSingleText},
}};

}  // namespace

std::optional<FieldType> GetFieldType(std::string_view name) {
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

std::string_view FieldName(int32_t index) {
  if (index < 0 || index >= kFieldCount) return {};
  return kFieldTypes[static_cast<size_t>(index)].first;
}

}  // namespace krv
