#ifndef KRV_TOOLS_KRV_GROUP_COVERAGE_REPORT_H_
#define KRV_TOOLS_KRV_GROUP_COVERAGE_REPORT_H_

#include <string>

namespace krv::group {

class CoverageCounts;

// The forms of coverage's report over counts that are complete (every case
// counted and merged). Texts from the tables are written as they are in JSON
// (escaped) and CSV (quoted when they hold a comma, quote or line end); the
// text form shows their control characters as \xHH, so that a table cannot
// forge a line or send terminal controls.
class CoverageReport {
 public:
  // Tables for reading: the totals, the trigger rows, the rules, the lists,
  // then the rows never reached, never held and always shadowed.
  static std::string Text(const CoverageCounts& counts);
  // One JSON document, ended by a line feed.
  static std::string Json(const CoverageCounts& counts);
  // One CSV table, with a header row: a row per trigger row ("row"), rule
  // ("rule") and list ("list"), told apart by the first column.
  static std::string Csv(const CoverageCounts& counts);
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_COVERAGE_REPORT_H_
