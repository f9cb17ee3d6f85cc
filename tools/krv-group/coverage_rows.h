#ifndef KRV_TOOLS_KRV_GROUP_COVERAGE_ROWS_H_
#define KRV_TOOLS_KRV_GROUP_COVERAGE_ROWS_H_

#include <string>
#include <string_view>

namespace krv::group {

// The trigger rows that gave a case its service lines, read from its
// explanation document (CS_Explain), for compare --coverage: a JSON array
// with, for each grouped episode, its index and its rows in key order
// ({"Episode":0,"Rows":[{"Line":..,"Key":..,"ServiceLine":..,"TriggerRule":..,
// "EntryRule":..,"Label":..}]}); "null" when the document explains nothing
// (not JSON, nothing grouped, or an explanation left out as too large).
class CoverageRows {
 public:
  static std::string Of(std::string_view explanation);
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_COVERAGE_ROWS_H_
