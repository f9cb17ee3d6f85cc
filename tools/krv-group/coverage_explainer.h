#ifndef KRV_TOOLS_KRV_GROUP_COVERAGE_EXPLAINER_H_
#define KRV_TOOLS_KRV_GROUP_COVERAGE_EXPLAINER_H_

#include <cstddef>
#include <map>
#include <string>

#include "common/json.h"
#include "host/export_call.h"

namespace krv::host {
struct Case;
}  // namespace krv::host

namespace krv::group {

class CoverageCounts;

// Explains cases for coverage through CS_Explain, asking about every service
// line of the case's mode so that the document lists every trigger row of
// the mode with its outcome. Those service lines are learned from the first
// explanation of a mode (asked about "all", which leaves out the lines it
// assigned, which its chosen rows then name); that case alone is explained
// a second time when it assigned any. So each case is counted from one
// complete document, whatever the thread that explained it.
//
// The prepared plug-in must stay prepared with one table set while an
// explainer is used. Not thread-safe: one per worker thread.
class CoverageExplainer {
 public:
  // `limit` bounds an explanation's bytes (a thread's share of the response
  // memory).
  explicit CoverageExplainer(size_t limit);

  // Counts the case `c` (one that grouping groups) into `counts`. Throws
  // tools::ToolError, naming the case, when the plug-in answers nothing or
  // the explanation is longer than the limit.
  void Count(const host::Case& c, CoverageCounts& counts);

 private:
  // The explanation of the case's request (a JSON object of `members`
  // members) with `whyNot` (a JSON value's text) as its first member, parsed
  // into `*document`.
  void Explain(const host::Case& c, size_t members, const std::string& whyNot, rapidjson::Document* document);
  // Learns the service lines of the mode from `document`, explained with
  // "all"; true when they have to be asked about by name.
  bool Learn(const rapidjson::Document& document);

  host::ExportCall call_;
  // By mode: the "WhyNot" member that names every service line of its rows.
  std::map<std::string, std::string, std::less<>> whyNot_;
  std::string text_;  // the request asked, kept for its capacity
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_COVERAGE_EXPLAINER_H_
