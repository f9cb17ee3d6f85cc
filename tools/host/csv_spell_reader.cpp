/*
 * Cuts CSV inputs into spells by reading one row ahead. ReadRow opens the inputs in turn, gives
 * the first row that is not blank to the checks as the header, and parks each later row in
 * pending_ with the cutter's verdict in pendingCut_. Next moves pending rows into the caller's
 * spell until a verdict ends it; that row stays in pending_ and opens the following call. A kept
 * row must be moved out and pending_ reset before ReadRow runs again, which would overwrite it.
 */
#include "csv_spell_reader.h"

#include <algorithm>
#include <utility>

#include "input_stream.h"

namespace krv::host {

namespace {

// A row with no cells at all counts as blank too, since all_of holds for an empty range.
bool IsBlankRow(const std::vector<std::string>& cells) {
  return std::all_of(cells.begin(), cells.end(), [](const std::string& cell) { return cell.empty(); });
}

}  // namespace

std::string CsvSpell::NotGrouped(uint64_t maxSpellRows) const {
  if (tooLong || piece) return SpellCutter::LongSpellReason(maxSpellRows);
  for (const CsvRow& row : rows) {
    if (!row.problem.empty()) return "line " + std::to_string(row.line) + " is malformed: " + row.problem;
  }
  return {};
}

CsvSpellReader::CsvSpellReader(std::vector<std::string> inputs, CsvInputChecks& checks, Settings settings)
    : inputs_(std::move(inputs)), checks_(checks), settings_(settings), cutter_(settings.maxSpellRows) {
  if (inputs_.empty()) inputs_.push_back("-");
}

CsvSpellReader::~CsvSpellReader() = default;

uint64_t CsvSpellReader::bytesRead() const { return bytesBefore_ + (input_ ? input_->position() : 0); }

bool CsvSpellReader::Open() {
  if (next_ == inputs_.size()) return false;
  input_ = std::make_unique<InputStream>(inputs_[next_++]);
  reader_ = std::make_unique<CsvReader>(*input_, checks_.delimiter(), settings_.maxRecord);
  layout_.reset();
  cutter_.StartInput();
  return true;
}

bool CsvSpellReader::ReadRow(bool sameInput) {
  for (;;) {
    if (!input_) {
      if (sameInput || !Open()) return false;
      continue;
    }
    CsvRow row;
    if (!reader_->Next(&row)) {
      // Added before input_ goes, as bytesRead asks an open input for its position and falls back
      // on this sum alone afterwards.
      bytesBefore_ += input_->position();
      reader_.reset();
      input_.reset();
      if (sameInput) return false;
      continue;
    }
    // A malformed row is kept even with empty cells, so its problem is not lost.
    if (row.problem.empty() && IsBlankRow(row.cells)) continue;
    if (!layout_) {
      layout_ = checks_.TakeHeader(row, input_->name());
      continue;
    }
    if (row.problem.empty()) {
      checks_.CheckRow(row, input_->name(), *layout_);
    } else if (settings_.longSpells == LongSpells::kInPieces) {
      checks_.MalformedRow(row, input_->name());
    }
    pendingCut_ = cutter_.Take(layout_->SpellId(row), layout_->Group(row), row.line);
    pending_ = std::move(row);
    return true;
  }
}

bool CsvSpellReader::Next(CsvSpell* spell) {
  spell->rows.clear();
  spell->tooLong = false;
  spell->piece = false;
  if (!pending_ && !ReadRow(false)) return false;
  spell->layout = layout_;
  spell->piece = pendingCut_ == SpellCutter::Cut::kContinues;
  const std::string_view group = cutter_.group();
  spell->group.assign(group.empty() ? std::string_view(checks_.mode()) : group);
  if (pendingCut_ == SpellCutter::Cut::kStarts && cutter_.split()) {
    checks_.SplitSpell(cutter_.spellId(), pending_->line, *cutter_.split(), layout_->source());
  }
  spell->rows.push_back(std::move(*pending_));
  pending_.reset();
  // No later row joins a spell without a SpellId: it ends here, before the
  // next row is read.
  if (cutter_.spellId().empty()) return true;
  // With a limit of 3 and a spell of 5 rows, kInPieces gives 3 rows marked tooLong, then 2 marked
  // piece; kFirstRows gives the first 3 marked tooLong and reads the other 2 without keeping them.
  const bool firstRows = settings_.longSpells == LongSpells::kFirstRows;
  while (ReadRow(/*sameInput=*/true)) {
    if (pendingCut_ == SpellCutter::Cut::kStarts) break;
    if (pendingCut_ == SpellCutter::Cut::kContinues) {
      if (!firstRows) {
        if (!spell->piece) {
          spell->tooLong = true;
          checks_.LongSpell(cutter_.spellId(), spell->rows.front().line, settings_.maxSpellRows, layout_->source());
        }
        break;  // the next piece starts at the pending row
      }
      spell->tooLong = true;
    }
    if (!spell->tooLong) spell->rows.push_back(std::move(*pending_));
    pending_.reset();
  }
  return true;
}

}  // namespace krv::host
