#ifndef KRV_TOOLS_HOST_CSV_INPUT_CHECKS_H_
#define KRV_TOOLS_HOST_CSV_INPUT_CHECKS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "csv_layout.h"
#include "csv_reader.h"

namespace krv::host {

// The value of --delimiter: ",", ";", "|", or tab ("tab", "\t" or a real
// tab). Throws tools::UsageError for anything else.
char ParseDelimiter(std::string_view text);

// The input items of the modes of the schema document `schema` (as
// CS_GetSchema writes it), by which CSV column names are checked; empty when
// the schema lists none.
KnownFields SchemaInputFields(std::string_view schema);

// What every krv-group command that reads flat CSV (grouping, compare,
// explain) says about an input that may not mean what its writer meant, in
// the same words: a header that refuses the input (malformed, one column that
// holds another delimiter, no Group column and no mode), columns that will
// not do what their names suggest, rows with the wrong number of cells, and
// the rows of one SpellId that other rows separate; and what grouping says
// about the rows it cannot group. Beyond 100 of them,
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

  // Warns that the spell of `spellId` on `line` of `source` is cut off by
  // other rows from the earlier one of its SpellId on line `earlier` (as
  // SpellCutter finds them).
  void SplitSpell(std::string_view spellId, uint64_t line, uint64_t earlier, const std::string& source);

  // What grouping says as it reads a row it cannot group: a malformed row,
  // and the first row of a spell of more than `maxSpellRows` rows (an
  // error, always shown).
  void MalformedRow(const CsvRow& row, const std::string& source);
  void LongSpell(std::string_view spellId, uint64_t line, uint64_t maxSpellRows, const std::string& source);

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
  // Over all inputs: the unknown columns already reported.
  std::set<std::string> unknownReported_;
  uint64_t rowWarnings_ = 0;
  uint64_t spellWarnings_ = 0;
};

}  // namespace krv::host

#endif  // KRV_TOOLS_HOST_CSV_INPUT_CHECKS_H_
