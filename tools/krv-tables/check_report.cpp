#include "check_report.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "tables/reference_data.h"

namespace krv::tables {

namespace {

// A carriage return is reported on every row of a file written with CRLF line
// ends; one finding with a count says the same.
constexpr std::string_view kCarriageReturn = "carriage return at the end of the row";

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kError:
      return "error";
    case Severity::kWarning:
      return "warning";
    case Severity::kNotice:
      break;
  }
  return "notice";
}

// Cells are quoted in messages byte for byte; a carriage return or a NUL
// printed as it is would garble the line, so control bytes are escaped.
std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace

Severity CheckReport::ClassifyLoaderNotice(NoticeKind kind, std::string_view file, int64_t line) {
  switch (kind) {
    case NoticeKind::kRowDropped:
      // The rule definitions file has no header skip: a heading line is
      // dropped as a row of an unknown type, which is how such files are written.
      return file == ReferenceData::kRuleDefinitionsFile && line == 1 ? Severity::kNotice : Severity::kWarning;
    case NoticeKind::kTableEnd:
    case NoticeKind::kByteOrderMark:
    case NoticeKind::kCarriageReturn:
    case NoticeKind::kNotInteger:
    case NoticeKind::kRowSkipped:
    case NoticeKind::kReplaced:
    case NoticeKind::kCarriedNoList:
      return Severity::kWarning;
    case NoticeKind::kDuplicate:
    case NoticeKind::kCarriedOver:
      break;
  }
  return Severity::kNotice;
}

void CheckReport::Notice(NoticeKind kind, std::string_view file, int64_t row, std::string_view message) {
  try {
    if (kind == NoticeKind::kCarriageReturn && FoldRepeat(file, message)) return;
    std::string text(message);
    if (kind == NoticeKind::kRowDropped && file == ReferenceData::kRuleDefinitionsFile && row == 1) {
      text += " (taken as a heading)";
    }
    Add(ClassifyLoaderNotice(kind, file, row), file, row, std::move(text));
  } catch (...) {
    ++lost_;
  }
}

void CheckReport::Report(Severity severity, std::string_view file, int64_t row, std::string_view message) {
  try {
    if (severity == Severity::kError && message.starts_with("cannot open table file") &&
        suppressedOpenErrors_.contains(file)) {
      return;
    }
    Add(severity, file, row, std::string(message));
  } catch (...) {
    ++lost_;
  }
}

void CheckReport::ReportCell(Severity severity, std::string_view file, int64_t row, int32_t column,
                             std::string_view message) {
  try {
    Add(severity, file, row, std::string(message) + " (column " + std::to_string(column) + ")");
  } catch (...) {
    ++lost_;
  }
}

bool CheckReport::FoldRepeat(std::string_view file, std::string_view message) {
  if (!message.starts_with(kCarriageReturn)) return false;
  for (Finding& finding : findings_) {
    if (finding.file == file && finding.message.starts_with(kCarriageReturn)) {
      ++finding.laterRows;
      return true;
    }
  }
  return false;
}

void CheckReport::Add(Severity severity, std::string_view file, int64_t line, std::string message) {
  findings_.push_back(Finding{severity, std::string(file), line, std::move(message), 0});
}

void CheckReport::SuppressOpenError(std::string_view file) { suppressedOpenErrors_.emplace(file); }

void CheckReport::SortByFile(const std::function<int(std::string_view)>& rank) {
  std::stable_sort(findings_.begin(), findings_.end(), [&](const Finding& a, const Finding& b) {
    // Findings about a file as a whole (line 0) follow those of its lines.
    auto order = [&](const Finding& f) {
      return std::pair(rank(f.file), f.line > 0 ? f.line : std::numeric_limits<int64_t>::max());
    };
    return order(a) < order(b);
  });
}

int64_t CheckReport::Count(Severity severity) const {
  int64_t count = 0;
  for (const Finding& finding : findings_) count += finding.severity == severity ? 1 : 0;
  // A lost finding may have been an error; it must not pass for a clean set.
  if (severity == Severity::kError) count += lost_;
  return count;
}

void CheckReport::Print(std::ostream& out, const std::function<std::string(std::string_view)>& displayName,
                        Severity least) const {
  for (const Finding& finding : findings_) {
    if (finding.severity < least) continue;
    out << displayName(finding.file);
    if (finding.line > 0) out << ':' << finding.line;
    out << ": " << SeverityName(finding.severity) << ": " << Printable(finding.message);
    if (finding.laterRows > 0) {
      out << " (also on " << finding.laterRows << (finding.laterRows == 1 ? " later row)" : " later rows)");
    }
    out << '\n';
  }
  if (lost_ > 0) out << displayName({}) << ": error: " << lost_ << " findings lost (out of memory)\n";
}

}  // namespace krv::tables
