#ifndef KRV_TABLES_DIAGNOSTICS_H_
#define KRV_TABLES_DIAGNOSTICS_H_

#include <cstdint>
#include <string_view>

namespace krv {

enum class Severity {
  kNotice,   // something the load does silently (a table authoring concern)
  kWarning,  // the load goes on, but something the modes need is missing
  kError,    // the load or preparation fails because of it
};

// What a notice is about, so that a reader can weigh notices without
// parsing their text.
enum class NoticeKind {
  kTableEnd,       // a row with the wrong cell count ended the table early
  kByteOrderMark,  // kept as part of the first cell
  kCarriageReturn, // kept at the end of the last cell
  kNotInteger,     // a value, position or threshold that failed its conversion
  kRowDropped,     // a rule row without a name or with an unknown type
  kRowSkipped,     // a row without a service line
  kReplaced,       // a repeated key whose later row replaces the earlier one
  kDuplicate,      // a repeated code that changes nothing
  kCarriedOver,    // positions or a list taken over from an earlier row
  kCarriedNoList,  // a condition left with no list: it never finds a code
};

// Receives the findings of loading and preparing. `file` is the table file name
// (empty when none applies) and `row` its 1-based row number (0 when none
// applies). A receiver is passed to each load or preparation, which borrows it
// for that call only. Receiving may throw (keeping a finding can run out of
// memory, as can the load itself); the exception then leaves the load or
// preparation, and the caller handles it as any failure to allocate (the
// processor catches everything and leaves itself unprepared).
class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  virtual void Report(Severity severity, std::string_view file, int64_t row,
                      std::string_view message) = 0;
  // A finding about one cell: `column` is its 1-based column. By default
  // reported as any finding of the row (the message names what the cell
  // held); a receiver that shows positions may show the column too.
  virtual void ReportCell(Severity severity, std::string_view file, int64_t row, int32_t column,
                          std::string_view message) {
    static_cast<void>(column);
    Report(severity, file, row, message);
  }
  // Something the load does silently; by default reported as a notice.
  virtual void Notice(NoticeKind kind, std::string_view file, int64_t row, std::string_view message) {
    static_cast<void>(kind);
    Report(Severity::kNotice, file, row, message);
  }
  // False when notices would be dropped: the load then does not compose
  // them (a large table set has one for nearly every rule row).
  virtual bool WantsNotices() const { return true; }
};

// `diagnostics`, or when it is null a process-wide receiver that drops every
// finding and wants no notices (it has no state, so loads on any number of
// threads may share it).
inline Diagnostics& DiagnosticsOrDiscard(Diagnostics* diagnostics) {
  class Discarding final : public Diagnostics {
   public:
    void Report(Severity, std::string_view, int64_t, std::string_view) override {}
    void Notice(NoticeKind, std::string_view, int64_t, std::string_view) override {}
    bool WantsNotices() const override { return false; }
  };
  static Discarding discarding;
  return diagnostics != nullptr ? *diagnostics : discarding;
}

}  // namespace krv

#endif  // KRV_TABLES_DIAGNOSTICS_H_
