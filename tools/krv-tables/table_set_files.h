#ifndef KRV_TOOLS_KRV_TABLES_TABLE_SET_FILES_H_
#define KRV_TOOLS_KRV_TABLES_TABLE_SET_FILES_H_

#include <array>
#include <string>
#include <string_view>

#include "tables/reference_data.h"

namespace krv::tables {

// The six table files of a set, in the order the plug-in loads them.
inline constexpr const std::array<std::string_view, 6>& kTableFiles = ReferenceData::kTableFiles;

// The plain source of an encrypted table file: "Lists.csv.enc" -> "Lists.csv".
inline std::string SourceName(std::string_view tableFile) {
  constexpr std::string_view kSuffix = ".enc";
  if (tableFile.ends_with(kSuffix)) tableFile.remove_suffix(kSuffix.size());
  return std::string(tableFile);
}

}  // namespace krv::tables

#endif  // KRV_TOOLS_KRV_TABLES_TABLE_SET_FILES_H_
