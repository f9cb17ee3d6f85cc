/*
 * Reads either JSON Lines or flat CSV and hands out one grouping request at a time, with a label
 * that says where it came from. The constructor makes just one of the two readers, and Next takes
 * the matching path by the same flag: a line is copied out of the block, while a spell is turned
 * into JSON by its CSV layout. Both paths fill the caller's Case, with a reason in it when the
 * case would not be grouped.
 */
#include "case_source.h"

#include <utility>

#include "common/tool_error.h"

namespace krv::host {

namespace {

// The lines a block of JSON Lines holds before the next one starts.
constexpr size_t kBlockBytes = size_t{1} << 20;

}  // namespace

CaseSource::CaseSource(std::vector<std::string> inputs, bool csv, CsvInputChecks checks, CaseLimits limits)
    : inputs_(std::move(inputs)), csv_(csv), checks_(std::move(checks)), limits_(limits) {
  // An empty input list stands for standard input, so ReadAgain refuses it just like an explicit
  // "-".
  if (inputs_.empty()) inputs_.push_back("-");
  if (csv_) {
    spells_ = std::make_unique<CsvSpellReader>(
        inputs_, checks_,
        CsvSpellReader::Settings{limits_.maxLine, limits_.maxSpellRows, CsvSpellReader::LongSpells::kFirstRows});
  } else {
    lines_ = std::make_unique<JsonLinesReader>(inputs_, limits_.maxLine);
    lines_->Begin(block_);
  }
}

CaseSource::~CaseSource() = default;

std::unique_ptr<CaseSource> CaseSource::ReadAgain() const {
  for (const std::string& input : inputs_) {
    if (!Rereadable(input)) throw tools::UsageError("standard input cannot be read a second time");
  }
  // Delimiter and mode are carried over; the empty known fields switch off the column-name check
  // and the null Warn silences Show.
  return std::make_unique<CaseSource>(inputs_, csv_, CsvInputChecks({checks_.delimiter(), checks_.mode(), {}}, nullptr),
                                      limits_);
}

bool CaseSource::Next(Case* out) {
  if (csv_ ? NextSpell(out) : NextLine(out)) return true;
  // Once, at the end of the last input.
  if (csv_ && !ended_) checks_.ReportUnshown();
  ended_ = true;
  return false;
}

bool CaseSource::NextLine(Case* out) {
  // A block holds many lines, so that the unfinished line at its end moves
  // seldom.
  if (lines_->used() >= kBlockBytes) {
    // The previous line was already copied into its case, so the block can be exchanged here,
    // between two lines.
    lines_->End(block_);
    lines_->Begin(block_);
  }
  JsonLinesReader::Line line;
  if (!lines_->Next(block_, &line)) return false;
  out->request.assign(block_.bytes.get() + line.offset, line.length);
  out->label = *line.source + ":" + std::to_string(line.number);
  out->spellId.clear();
  // The caller may pass the same Case again, and a reason left from an earlier line would mark
  // this one as not grouped.
  out->notGrouped.clear();
  if (line.tooLong) {
    out->notGrouped = "the line is longer than " + std::to_string(limits_.maxLine) + " bytes (--max-line)";
  }
  return true;
}

bool CaseSource::NextSpell(Case* out) {
  if (!spells_->Next(&spell_)) return false;
  const CsvLayout& layout = *spell_.layout;
  const CsvRow& first = spell_.rows.front();
  const std::string_view spellId = layout.SpellId(first);
  out->request = layout.Request(spell_.rows, spell_.group);
  out->label = layout.source() + ":" + std::to_string(first.line);
  if (!spellId.empty()) out->label.append(" SpellId ").append(spellId);
  out->spellId.assign(spellId);
  out->notGrouped = spell_.NotGrouped(limits_.maxSpellRows);
  return true;
}

}  // namespace krv::host
