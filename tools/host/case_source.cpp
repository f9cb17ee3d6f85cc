#include "case_source.h"

#include <algorithm>
#include <cstdio>

#include "input_stream.h"
#include "common/tool_error.h"

namespace krv::host {

namespace {

bool IsBlank(const std::string& line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

}  // namespace

CaseSource::CaseSource(std::vector<std::string> inputs, bool csv, CsvInputChecks checks, CaseLimits limits)
    : inputs_(std::move(inputs)), csv_(csv), checks_(std::move(checks)), limits_(limits) {
  if (inputs_.empty()) inputs_.push_back("-");
  if (csv_) {
    spells_ = std::make_unique<CsvSpellReader>(
        inputs_, checks_,
        CsvSpellReader::Settings{limits_.maxLine, limits_.maxSpellRows, CsvSpellReader::LongSpells::kFirstRows});
  }
}

CaseSource::~CaseSource() = default;

std::unique_ptr<CaseSource> CaseSource::ReadAgain() const {
  for (const std::string& input : inputs_) {
    if (!Rereadable(input)) throw tools::UsageError("standard input cannot be read a second time");
  }
  return std::make_unique<CaseSource>(inputs_, csv_, CsvInputChecks({checks_.delimiter(), checks_.mode(), {}}, nullptr),
                                      limits_);
}

bool CaseSource::Open() {
  if (next_ == inputs_.size()) return false;
  input_ = std::make_unique<InputStream>(inputs_[next_++]);
  line_ = 0;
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
    ++line_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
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
