/*
 * Prints compare's messages about single cases to standard error. Refused and ExplanationLeftOut
 * print whenever their condition holds and keep no state, while NotGrouped counts its calls and
 * falls silent past a limit. Close reads that count, so it belongs after the last NotGrouped.
 */
#include "case_reports.h"

#include <cstdio>

#include "compared_case.h"

namespace krv::group {

namespace {
// Beyond this many, cases that are not grouped are only counted.
constexpr uint64_t kNotGroupedReports = 100;
}  // namespace

void CaseReports::NotGrouped(const ComparedCase& item) {
  // Counts before comparing: the 100th case is still printed, the 101st is only counted.
  if (++notGrouped_ > kNotGroupedReports) return;
  std::fprintf(stderr, "krv-group: %s: warning: %s; the case is not grouped under either set\n",
               item.c.label.c_str(), item.c.notGrouped.c_str());
}

void CaseReports::Refused(const ComparedCase& item, const TableSetAnswer& answer, const std::string& tables) const {
  if (!answer.refused) return;
  std::fprintf(stderr,
               "krv-group: %s: error: under %s the response of %llu bytes is larger than the %zu bytes one "
               "thread may hold (--response-memory over --threads); it is compared as an error\n",
               item.c.label.c_str(), tables.c_str(), static_cast<unsigned long long>(answer.refusedLength), limit_);
}

void CaseReports::ExplanationLeftOut(const ComparedCase& item, const std::string& tables) const {
  if (!item.explanationLeftOut) return;
  // A length of 0 means that the size is not known, and the message then names none.
  const std::string size =
      item.explanationLength != 0 ? " of " + std::to_string(item.explanationLength) + " bytes" : std::string();
  std::fprintf(stderr,
               "krv-group: %s: warning: under %s the explanation%s is larger than the %zu bytes one thread may "
               "hold (--response-memory over --threads); it is left out\n",
               item.c.label.c_str(), tables.c_str(), size.c_str(), limit_);
}

void CaseReports::Close() const {
  // After 130 such cases this reports 30 more; at exactly 100 it prints nothing.
  if (notGrouped_ > kNotGroupedReports) {
    std::fprintf(stderr, "krv-group: warning: %llu more cases that are not grouped were not reported one by one\n",
                 static_cast<unsigned long long>(notGrouped_ - kNotGroupedReports));
  }
}

}  // namespace krv::group
