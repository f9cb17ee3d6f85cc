#ifndef KRV_TOOLS_HOST_CSV_SPELL_READER_H_
#define KRV_TOOLS_HOST_CSV_SPELL_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "csv_input_checks.h"
#include "csv_layout.h"
#include "csv_reader.h"
#include "spell_cutter.h"

namespace krv::host {

class InputStream;

// One spell of a CSV input as CsvSpellReader hands it out.
struct CsvSpell {
  std::shared_ptr<const CsvLayout> layout;  // of the input it came from
  std::vector<CsvRow> rows;                 // reused from one spell to the next
  std::string group;                        // its mode: the Group cell, or --mode
  // A spell of more rows than allowed: `tooLong` on the first piece (or, in
  // CsvSpellReader::kFirstRows, on the one spell of its first rows),
  // `piece` on each piece after it.
  bool tooLong = false;
  bool piece = false;

  // Why the spell is not grouped, or empty when it is: its length, or else
  // the first malformed row ("line 7 is malformed: ...").
  std::string NotGrouped(uint64_t maxSpellRows) const;
};

// Reads flat CSV inputs in order, one open at a time, and cuts their rows
// into spells with SpellCutter: blank rows are skipped, the first other row
// of each input is its header (taken by `checks`), and `checks` says what
// every command says about the rows and spells as they are read. Memory
// stays bounded on any input: a record longer than `maxRecord` is read but
// not kept (the row is malformed), and so are the rows of a spell beyond
// the limit in kFirstRows.
//
// Throws tools::ToolError for an input that cannot be read and for a header
// that `checks` refuses. Used by one thread.
class CsvSpellReader {
 public:
  enum class LongSpells {
    // Every row is handed out, as grouping writes a result row for each: a
    // spell over the limit comes in pieces of at most maxSpellRows rows.
    // What grouping says about the rows it cannot group (malformed rows,
    // the spell over the limit) is said as they are read.
    kInPieces,
    // A spell over the limit is one spell of its first maxSpellRows rows;
    // the others are read but not kept. Nothing more is said about it: the
    // caller says the case is not grouped.
    kFirstRows,
  };
  struct Settings {
    size_t maxRecord = SIZE_MAX;
    uint64_t maxSpellRows = UINT64_MAX;
    LongSpells longSpells = LongSpells::kInPieces;
  };

  // `checks` must outlive the reader; "-" is standard input.
  CsvSpellReader(std::vector<std::string> inputs, CsvInputChecks& checks, Settings settings);
  ~CsvSpellReader();
  CsvSpellReader(const CsvSpellReader&) = delete;
  CsvSpellReader& operator=(const CsvSpellReader&) = delete;

  // The next spell into *spell, whose rows' memory is reused; false when
  // every input is read.
  bool Next(CsvSpell* spell);

  // Bytes of all inputs read so far.
  uint64_t bytesRead() const;
  const Settings& settings() const { return settings_; }

 private:
  // Reads the next data row into pending_ and cuts it. With `sameInput`,
  // stops at the end of the current input instead of going on to the next.
  bool ReadRow(bool sameInput);
  bool Open();

  std::vector<std::string> inputs_;
  CsvInputChecks& checks_;
  Settings settings_;
  SpellCutter cutter_;
  size_t next_ = 0;
  std::unique_ptr<InputStream> input_;
  std::unique_ptr<CsvReader> reader_;
  std::shared_ptr<const CsvLayout> layout_;
  std::optional<CsvRow> pending_;
  SpellCutter::Cut pendingCut_ = SpellCutter::Cut::kStarts;
  uint64_t bytesBefore_ = 0;  // of the inputs already closed
};

}  // namespace krv::host

#endif  // KRV_TOOLS_HOST_CSV_SPELL_READER_H_
