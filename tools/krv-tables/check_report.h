#ifndef KRV_TOOLS_KRV_TABLES_CHECK_REPORT_H_
#define KRV_TOOLS_KRV_TABLES_CHECK_REPORT_H_

#include <cstdint>
#include <functional>
#include <set>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tables/diagnostics.h"

namespace krv::tables {

// The findings of one table set check, in the order they were made.
//
// The loader reports everything it does silently as a notice of a kind;
// Notice raises to a warning each kind that changes what grouping gives (a table that ends
// early, a carriage return or byte-order mark kept in a cell, a value that is
// not an integer, a dropped or replacing row, a condition left without a
// list), so that --strict can fail on them. The rest stay notices.
class CheckReport final : public Diagnostics {
 public:
  struct Finding {
    Severity severity;
    std::string file;  // a table file name ("Lists.csv.enc"), empty for the set as a whole
    int64_t line;      // 1-based line of the file, 0 for none
    std::string message;
    int64_t laterRows;  // further rows of the file with the same finding, folded into this one
  };

  // From the loader and the modes; never throws (a finding that cannot be
  // stored is counted as lost).
  void Report(Severity severity, std::string_view file, int64_t row, std::string_view message) override;
  // Kept as Report keeps it, the column said after the message.
  void ReportCell(Severity severity, std::string_view file, int64_t row, int32_t column,
                  std::string_view message) override;
  void Notice(NoticeKind kind, std::string_view file, int64_t row, std::string_view message) override;

  // A finding of the check itself, kept as given.
  void Add(Severity severity, std::string_view file, int64_t line, std::string message);

  // Leaves out the loader's "cannot open" error for `file`, which the check
  // has reported in its own words.
  void SuppressOpenError(std::string_view file);

  // The severity a loader notice is given (see the class comment).
  static Severity ClassifyLoaderNotice(NoticeKind kind, std::string_view file, int64_t line);

  // Orders the findings by `rank` of their file, keeping the order in which
  // they were found within a file.
  void SortByFile(const std::function<int(std::string_view)>& rank);

  int64_t Count(Severity severity) const;
  const std::vector<Finding>& findings() const { return findings_; }

  // One line per finding: "PATH:LINE: severity: message", without ":LINE"
  // when there is no line; `displayName` turns a file name (empty: the set)
  // into the path shown. Findings below `least` are left out.
  void Print(std::ostream& out, const std::function<std::string(std::string_view)>& displayName,
             Severity least = Severity::kNotice) const;

 private:
  bool FoldRepeat(std::string_view file, std::string_view message);

  std::vector<Finding> findings_;
  std::set<std::string, std::less<>> suppressedOpenErrors_;
  int64_t lost_ = 0;
};

}  // namespace krv::tables

#endif  // KRV_TOOLS_KRV_TABLES_CHECK_REPORT_H_
