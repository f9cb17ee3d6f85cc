#ifndef KRV_TOOLS_KRV_GROUP_CASE_EXPLANATION_H_
#define KRV_TOOLS_KRV_GROUP_CASE_EXPLANATION_H_

#include <cstdint>
#include <string>

namespace krv::host {
struct Case;
class ExportCall;
}  // namespace krv::host

namespace krv::group {

struct TableSetAnswer;

// The explanation of a case under the prepared set, for compare --explain,
// within the limit of the buffer (an explanation buffer over CS_Explain, the
// calling thread's own). An explanation too large to hold (always so when
// the response was refused) stands in an explain document that says so,
// with the response as compared.
struct CaseExplanation {
  std::string text;
  bool leftOut = false;
  uint64_t length = 0;  // of the explanation left out, when known

  // `answer` is what the same set answered to the case's request. Throws
  // tools::ToolError when the plug-in answers nothing.
  static CaseExplanation Of(const host::Case& c, const TableSetAnswer& answer, host::ExportCall& buffer);
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_CASE_EXPLANATION_H_
