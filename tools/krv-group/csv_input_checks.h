#ifndef KRV_TOOLS_KRV_GROUP_CSV_INPUT_CHECKS_H_
#define KRV_TOOLS_KRV_GROUP_CSV_INPUT_CHECKS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "csv_layout.h"
#include "csv_reader.h"

namespace krv::group {

// The value of --delimiter: ",", ";", "|", or tab ("tab", "\t" or a real
// tab). Throws tools::UsageError for anything else.
char ParseDelimiter(std::string_view text);

// The input items of the prepared plug-in's modes, from its schema, by which
// CSV column names are checked; empty when the schema lists none.
KnownFields SchemaInputFields();

// What every krv-group command that reads flat CSV (grouping, compare,
// explain) says about an input that may not mean what its writer meant, in
// the same words: a header that refuses the input (malformed, one column that
// holds another delimiter, no Group column and no mode), columns that will
// not do what their names suggest, rows with the wrong number of cells, and
// the rows of one SpellId that other rows separate. Beyond 100 of them,
// remarks about rows and spells are only counted, and ReportUnshown says how
// many were left out.
//
// One object reads the inputs of one run in order; it is used by one thread.
class CsvInputChecks {
 public:
  // Shows one whole message (it ends with a line feed).
  using Warn = std::function<void(const std::string&)>;

  struct Settings {
    char delimiter = ',';  // what the inputs are read with
    std::string mode;      // --mode; empty: every input needs a Group column
    KnownFields known;     // empty: column names are not checked
  };

  // An empty `warn` shows nothing (a second reading of the same inputs);
  // the errors are thrown all the same.
  CsvInputChecks(Settings settings, Warn warn);

  char delimiter() const { return settings_.delimiter; }
  const std::string& mode() const { return settings_.mode; }

  // The layout of the header row `header` of the input `source`, which
  // starts that input's checks. Throws tools::ToolError for a malformed
  // header or one that seems to be separated by another delimiter, and
  // tools::UsageError for one without a Group column when no mode was given.
  std::shared_ptr<const CsvLayout> TakeHeader(const CsvRow& header, const std::string& source);

  // Warns about a data row of `source` whose number of cells differs from
  // the header's. Rows that are malformed are left to the caller.
  void CheckRow(const CsvRow& row, const std::string& source, const CsvLayout& layout);

  // Notes that a spell of `spellId` starts on `line` of `source`, and
  // warns when an earlier spell of that id in the same input was cut off
  // from it by other rows.
  void NoteSpellStart(const std::string& spellId, uint64_t line, const std::string& source);

  // The closing remarks for the warnings that were only counted.
  void ReportUnshown() const;

 private:
  // Beyond this many, warnings about rows are only counted.
  static constexpr uint64_t kRowWarnings = 100;

  void Show(const std::string& message) const {
    if (warn_) warn_(message);
  }

  Settings settings_;
  Warn warn_;
  // Per input: where each spell id first started (by hash: a collision
  // costs at most a needless warning), and the last one.
  std::unordered_map<uint64_t, uint64_t> spellStarts_;
  std::string previousSpellId_;
  // Over all inputs: the unknown columns already reported.
  std::set<std::string> unknownReported_;
  uint64_t rowWarnings_ = 0;
  uint64_t spellWarnings_ = 0;
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_CSV_INPUT_CHECKS_H_
