/*
 * Cuts a sequence of inputs into cases, one for each non-blank line or, for CSV, one for each run
 * of rows of the same spell. Next picks the path; both paths open the inputs one after another
 * through Open. A spell's end shows only in the row after it, so ReadRow leaves each row in
 * pending_, and NextSpell starts from the one its last call left there.
 */
#include "case_source.h"

#include <algorithm>
#include <cstdio>

#include "csv_reader.h"
#include "input_stream.h"
#include "common/tool_error.h"

namespace krv::group {

namespace {

bool IsBlank(const std::string& line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

bool IsBlankRow(const std::vector<std::string>& cells) {
  return std::all_of(cells.begin(), cells.end(), [](const std::string& cell) { return cell.empty(); });
}

}  // namespace

CaseSource::CaseSource(std::vector<std::string> inputs, bool csv, CsvInputChecks checks, CaseLimits limits)
    : inputs_(std::move(inputs)), csv_(csv), checks_(std::move(checks)), limits_(limits) {
  if (inputs_.empty()) inputs_.push_back("-");
}

// Defined here, where InputStream and CsvReader are complete types; the header only declares them,
// and unique_ptr needs the full type to delete.
CaseSource::~CaseSource() = default;

bool CaseSource::Open() {
  if (next_ == inputs_.size()) return false;
  input_ = std::make_unique<InputStream>(inputs_[next_++]);
  line_ = 0;
  if (csv_) reader_ = std::make_unique<CsvReader>(*input_, checks_.delimiter(), limits_.maxLine);
  // Each CSV input brings its own header, so its first non-blank row must be taken as one again.
  layout_.reset();
  return true;
}

bool CaseSource::Next(Case* out) {
  if (csv_ ? NextSpell(out) : NextLine(out)) return true;
  // Once, at the end of the last input.
  if (csv_ && !ended_) checks_.ReportUnshown();
  ended_ = true;
  return false;
}

bool CaseSource::NextLine(Case* out) {
  for (;;) {
    if (!input_ && !Open()) return false;
    std::string line;
    bool tooLong = false;
    if (!input_->ReadLine(&line, limits_.maxLine, &tooLong)) {
      input_.reset();
      continue;
    }
    // Blank lines are counted too, so that the label gives the line's real place in the input.
    ++line_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An overlong line is reported even if what was kept of it looks blank.
    if (!tooLong && IsBlank(line)) continue;
    out->request = std::move(line);
    out->label = input_->name() + ":" + std::to_string(line_);
    out->spellId.clear();
    out->notGrouped.clear();
    if (tooLong) {
      out->notGrouped = "the line is longer than " + std::to_string(limits_.maxLine) + " bytes (--max-line)";
    }
    return true;
  }
}

bool CaseSource::ReadRow(bool sameInput) {
  for (;;) {
    if (!input_) {
      // With sameInput the search stops at the end of the current input, so a spell never runs on
      // into the next one.
      if (sameInput || !Open()) return false;
      continue;
    }
    CsvRow row;
    if (!reader_->Next(&row)) {
      // The reader was built on *input_, so it goes first.
      reader_.reset();
      input_.reset();
      if (sameInput) return false;
      continue;
    }
    // A malformed row is kept even when all its cells are empty, so that its problem gets
    // reported.
    if (row.problem.empty() && IsBlankRow(row.cells)) continue;
    if (!layout_) {
      layout_ = checks_.TakeHeader(row, input_->name());
      continue;
    }
    checks_.CheckRow(row, input_->name(), *layout_);
    pending_ = std::move(row);
    return true;
  }
}

// A spell: consecutive rows with the same non-empty SpellId and Group, as
// grouping cuts them; of a spell of too many rows, only the first are kept.
bool CaseSource::NextSpell(Case* out) {
  if (!pending_ && !ReadRow(false)) return false;
  std::vector<CsvRow> rows;
  rows.push_back(std::move(*pending_));
  pending_.reset();
  const std::shared_ptr<const CsvLayout> layout = layout_;
  // Copied now, because reading on to the end of the input releases input_.
  const std::string name = input_ ? input_->name() : std::string();
  const std::string spellId(layout->SpellId(rows.front()));
  const std::string groupCell(layout->Group(rows.front()));
  checks_.NoteSpellStart(spellId, rows.front().line, name);
  bool tooManyRows = false;
  // A row without a SpellId is a spell of its own. Of rows A, A, B the first call takes both A
  // rows and leaves B in pending_ for the next.
  while (!spellId.empty() && ReadRow(true)) {
    if (layout_->SpellId(*pending_) != spellId || layout_->Group(*pending_) != groupCell) break;
    if (rows.size() == limits_.maxSpellRows) {
      // The surplus rows are still consumed, or they would come back as a second spell. With a
      // limit of 3, a spell of 5 rows keeps 3 and drops 2.
      tooManyRows = true;
    } else {
      rows.push_back(std::move(*pending_));
    }
    // A moved-from optional still holds a value, so it must be emptied by hand.
    pending_.reset();
  }
  out->request = layout->Request(rows, groupCell.empty() ? checks_.mode() : groupCell);
  out->label = name + ":" + std::to_string(rows.front().line) + (spellId.empty() ? "" : " SpellId " + spellId);
  out->spellId = spellId;
  out->notGrouped.clear();
  if (tooManyRows) {
    out->notGrouped = "the spell has more than " + std::to_string(limits_.maxSpellRows) + " rows (--max-spell-rows)";
  }
  for (const CsvRow& row : rows) {
    // Only the first reason is kept, and too many rows comes before a malformed row.
    if (!out->notGrouped.empty()) break;
    if (!row.problem.empty()) out->notGrouped = "line " + std::to_string(row.line) + " is malformed: " + row.problem;
  }
  return true;
}

}  // namespace krv::group
