#ifndef KRV_TOOLS_KRV_GROUP_DIFFERENCE_RECORD_H_
#define KRV_TOOLS_KRV_GROUP_DIFFERENCE_RECORD_H_

#include <string>
#include <string_view>

namespace krv::group {

struct ComparedCase;

// The records of compare's report for a case whose results differ, each
// ended by a line feed: one JSON line with its changes, its request, both
// answers, (when explained) both explanations and (with coverage) both sets'
// rows that gave the service lines, the texts that are JSON
// embedded as they are and any other as a string; or one CSV row per change.
class DifferenceRecord {
 public:
  // The header row of the CSV report.
  static constexpr std::string_view kCsvHeader = "Case,SpellId,Episode,Item,Old,New\n";

  static std::string Json(const ComparedCase& d);
  static std::string Csv(const ComparedCase& d);
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_DIFFERENCE_RECORD_H_
