#ifndef KRV_TOOLS_KRV_GROUP_CASE_REPORTS_H_
#define KRV_TOOLS_KRV_GROUP_CASE_REPORTS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace krv::group {

struct ComparedCase;
struct TableSetAnswer;

// What compare says on standard error about single cases, by their labels.
// Not thread-safe: used by the one stage that takes the cases in order.
class CaseReports {
 public:
  // `limit` is a thread's share of the response memory.
  explicit CaseReports(size_t limit) : limit_(limit) {}

  // A case that grouping would not group, seen in the first pass; beyond
  // the first hundred only counted.
  void NotGrouped(const ComparedCase& item);
  // Always reported, as in grouping: a refused response hides the case's
  // results. Nothing when `answer` was not refused.
  void Refused(const ComparedCase& item, const TableSetAnswer& answer, const std::string& tables) const;
  // Nothing unless the item's explanation was left out in this pass.
  void ExplanationLeftOut(const ComparedCase& item, const std::string& tables) const;
  // The count of what was not reported one by one.
  void Close() const;

 private:
  size_t limit_;
  uint64_t notGrouped_ = 0;
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_CASE_REPORTS_H_
