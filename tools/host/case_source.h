#ifndef KRV_TOOLS_HOST_CASE_SOURCE_H_
#define KRV_TOOLS_HOST_CASE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "csv_input_checks.h"
#include "csv_layout.h"
#include "csv_spell_reader.h"
#include "json_lines_reader.h"

namespace krv::host {

// One case of the inputs: its grouping request and where it came from.
struct Case {
  std::string request;
  std::string label;    // "FILE:LINE", and for CSV " SpellId ID" when it has one
  std::string spellId;  // CSV only
  // Why grouping would not group the case, as it says so: a line or CSV
  // record over the length limit, a malformed CSV row, a spell of more rows
  // than allowed. Empty for a case that is grouped. The request is then
  // built from what was kept, and may be empty.
  std::string notGrouped;
};

// What one case may take of the input: longer lines and CSV records are
// read to their end but not kept, and the rows of a spell beyond the most
// it may have are read but not kept.
struct CaseLimits {
  size_t maxLine = SIZE_MAX;
  uint64_t maxSpellRows = UINT64_MAX;
};

// Reads the cases of JSON Lines inputs (every non-blank line is one request,
// read by JsonLinesReader as grouping reads them)
// or of flat CSV inputs (every spell of consecutive rows is one request, cut
// by CsvSpellReader as grouping cuts them; of a spell over the limit only
// its first rows are kept), in input order, within `limits`, so that memory
// stays bounded on any input. CSV inputs are read with `checks`' delimiter
// and mode (of spells without a Group cell), and `checks` says what grouping
// says about their headers, rows and spells. Throws tools::ToolError for an
// input that cannot be read and for a CSV header that `checks` refuses.
//
// An input may be read a second time (ReadAgain) when it is a file;
// standard input cannot be.
class CaseSource {
 public:
  CaseSource(std::vector<std::string> inputs, bool csv, CsvInputChecks checks, CaseLimits limits = {});
  ~CaseSource();
  CaseSource(const CaseSource&) = delete;
  CaseSource& operator=(const CaseSource&) = delete;

  // Whether `path` can be read twice, each time from its start: a named
  // input is opened again, but standard input ("-") is read once only.
  static bool Rereadable(const std::string& path) { return path != "-"; }

  // A source of the same cases, read again from the start of the same
  // inputs with the same settings, that says nothing about them: what there
  // is to say was said by the first reading. Throws tools::UsageError when
  // an input is standard input.
  std::unique_ptr<CaseSource> ReadAgain() const;

  // The next case into *out; false when every input is read (and then the
  // checks' closing remarks are made).
  bool Next(Case* out);

 private:
  bool NextLine(Case* out);
  bool NextSpell(Case* out);

  std::vector<std::string> inputs_;
  bool csv_;
  CsvInputChecks checks_;
  CaseLimits limits_;
  // JSON Lines: the lines, and the block they are read into.
  std::unique_ptr<JsonLinesReader> lines_;
  ByteBlock block_;
  // CSV: the spells, and the one being turned into a case.
  std::unique_ptr<CsvSpellReader> spells_;
  CsvSpell spell_;
  bool ended_ = false;
};

}  // namespace krv::host

#endif  // KRV_TOOLS_HOST_CASE_SOURCE_H_
