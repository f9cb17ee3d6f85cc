#ifndef KRV_TOOLS_KRV_GROUP_COMPARED_CASE_H_
#define KRV_TOOLS_KRV_GROUP_COMPARED_CASE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "case_comparison.h"
#include "host/case_source.h"
#include "table_set_answer.h"

namespace krv::group {

// One case on its way through a pass of compare: read, grouped (or
// explained) by a worker, then reported, each stage in turn.
struct ComparedCase {
  host::Case c;
  TableSetAnswer before, after;
  std::string beforeExplanation, afterExplanation;
  // With compare --coverage: the rows that gave the service lines (CoverageRows).
  std::string beforeRows, afterRows;
  bool explanationLeftOut = false;  // in this pass, as too large to hold
  uint64_t explanationLength = 0;   // of the explanation left out, when known
  std::vector<ResultChange> changes;
  bool differs = false;
  size_t inputBytes = 0;  // what its batch holds of it before it is worked
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_COMPARED_CASE_H_
