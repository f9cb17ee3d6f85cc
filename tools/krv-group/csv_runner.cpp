#include "csv_runner.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "csv_input_checks.h"
#include "csv_reader.h"
#include "csv_result_writer.h"
#include "input_stream.h"
#include "common/output_file.h"
#include "progress_meter.h"
#include "result_reader.h"
#include "common/tool_error.h"
#include "batch_pipeline.h"
#include "host/export_call.h"

namespace krv::group {

namespace {

// Rows per batch: enough that handing a batch from stage to stage costs
// little, few enough that the pipeline fills quickly.
constexpr size_t kBatchRows = 1024;

bool IsBlankRow(const std::vector<std::string>& cells) {
  return std::all_of(cells.begin(), cells.end(), [](const std::string& cell) { return cell.empty(); });
}

ProgressMeter::Totals InputBytes(const std::vector<std::string>& paths) {
  ProgressMeter::Totals totals{std::nullopt, 0};
  for (const std::string& path : paths) {
    InputStream input(path);
    if (!input.size()) return {};
    *totals.bytes += *input.size();
  }
  return totals;
}

}  // namespace

// Walks the inputs in order and cuts their rows into spells.
class CsvRunner::SpellReader {
 public:
  // `progress` is cleared before a warning is printed.
  SpellReader(const std::vector<std::string>& paths, const Settings& settings, ProgressMeter& progress)
      : paths_(paths),
        settings_(settings),
        progress_(progress),
        checks_({settings.delimiter, settings.mode, settings.known},
                [&progress](const std::string& message) { progress.Print("%s", message.c_str()); }) {}

  // The next spell's rows into *spell; false when all inputs are read. A
  // spell of more than maxSpellRows rows comes in pieces of at most that
  // many rows, none of them grouped.
  bool Next(Spell* spell) {
    spell->rows.clear();
    spell->counted = Counted::kGrouped;
    spell->notGrouped.clear();
    spell->refusedLength = 0;
    const bool continuation = continuing_;
    continuing_ = false;
    if (!pending_ && !ReadRow()) return false;
    spell->layout = layout_;
    spell->rows.push_back(std::move(*pending_));
    pending_.reset();
    // Copies: the rows move as the spell grows.
    const std::string spellId(layout_->SpellId(spell->rows.front()));
    const std::string groupCell(layout_->Group(spell->rows.front()));
    spell->group = groupCell.empty() ? settings_.mode : groupCell;
    if (!continuation) checks_.NoteSpellStart(spellId, spell->rows.front().line, input_->name());
    // Later rows join while they name the same spell, and the same mode.
    while (!spellId.empty() && ReadRow(/*sameInput=*/true)) {
      if (layout_->SpellId(*pending_) != spellId || layout_->Group(*pending_) != groupCell) break;
      if (spell->rows.size() == settings_.maxSpellRows) {
        if (!continuation) RefuseLongSpell(spellId, spell);
        spell->notGrouped = LongSpellReason();
        if (continuation) spell->counted = Counted::kNot;
        continuing_ = true;
        return true;
      }
      spell->rows.push_back(std::move(*pending_));
      pending_.reset();
    }
    if (continuation) {
      spell->notGrouped = LongSpellReason();
      spell->counted = Counted::kNot;
      return true;
    }
    for (const CsvRow& row : spell->rows) {
      if (row.problem.empty()) continue;
      spell->counted = Counted::kMalformed;
      spell->notGrouped = "not grouped: line " + std::to_string(row.line) + " is malformed: " + row.problem;
      break;
    }
    return true;
  }

  uint64_t bytesRead() const { return bytesBefore_ + (input_ ? input_->position() : 0); }

  // Closing remarks for the warnings that were only counted.
  void ReportUnshown() const { checks_.ReportUnshown(); }

 private:
  template <typename... Arguments>
  void Warn(const char* format, Arguments... arguments) const {
    progress_.Print(format, arguments...);
  }

  std::string LongSpellReason() const {
    return "not grouped: the spell has more than " + std::to_string(settings_.maxSpellRows) +
           " rows (--max-spell-rows)";
  }

  void RefuseLongSpell(const std::string& spellId, Spell* spell) {
    spell->counted = Counted::kTooManyRows;
    Warn("krv-group: %s:%llu: error: the spell \"%s\" has more than %llu rows (--max-spell-rows); it is not "
         "grouped\n",
         input_->name().c_str(), static_cast<unsigned long long>(spell->rows.front().line), spellId.c_str(),
         static_cast<unsigned long long>(settings_.maxSpellRows));
  }

  // Reads the next data row into pending_. With `sameInput`, stops at the
  // end of the current input instead of going on to the next.
  bool ReadRow(bool sameInput = false) {
    for (;;) {
      if (!input_) {
        if (sameInput || next_ == paths_.size()) return false;
        OpenNext();
        continue;
      }
      CsvRow row;
      if (!reader_->Next(&row)) {
        bytesBefore_ += input_->position();
        reader_.reset();
        input_.reset();
        if (sameInput) return false;
        continue;
      }
      if (row.problem.empty() && IsBlankRow(row.cells)) continue;
      if (!layout_) {
        layout_ = checks_.TakeHeader(row, input_->name());
        continue;
      }
      CheckRow(row);
      pending_ = std::move(row);
      return true;
    }
  }

  void CheckRow(const CsvRow& row) {
    if (!row.problem.empty()) {
      Warn("krv-group: %s:%llu: warning: malformed row: %s; its spell is not grouped\n", input_->name().c_str(),
           static_cast<unsigned long long>(row.line), row.problem.c_str());
      return;
    }
    checks_.CheckRow(row, input_->name(), *layout_);
  }

  void OpenNext() {
    input_ = std::make_unique<InputStream>(paths_[next_++]);
    reader_ = std::make_unique<CsvReader>(*input_, settings_.delimiter, settings_.maxRecord);
    layout_.reset();
  }

  const std::vector<std::string>& paths_;
  const Settings& settings_;
  ProgressMeter& progress_;
  size_t next_ = 0;
  std::unique_ptr<InputStream> input_;
  std::unique_ptr<CsvReader> reader_;
  std::shared_ptr<const CsvLayout> layout_;
  std::optional<CsvRow> pending_;
  uint64_t bytesBefore_ = 0;
  bool continuing_ = false;
  CsvInputChecks checks_;
};

CsvRunner::CsvRunner(BatchPipeline& pipeline, Settings settings)
    : pipeline_(pipeline), settings_(std::move(settings)) {}

void CsvRunner::GroupSpell(Spell& spell, host::ExportCall& buffer, ResultReader& reader, Summary& summary) const {
  spell.result.clear();
  if (spell.notGrouped.empty()) {
    const std::string request = spell.layout->Request(spell.rows, spell.group);
    const host::ExportCall::Answer answer = buffer.Process(request.c_str());
    if (answer.refusedLength != 0) {
      spell.refusedLength = answer.refusedLength;
      spell.notGrouped = "not grouped: the response of " + std::to_string(answer.refusedLength) +
                         " bytes is larger than the " + std::to_string(buffer.limit()) +
                         " bytes one thread may hold (--response-memory)";
      summary.AddRefused(host::ExportCall::kRefusedField, host::ExportCall::kRefusedMessage);
    } else {
      // Rows and summary both come from one pass over the bytes, which
      // builds no document.
      const ResultReader::Result& result = reader.Read(answer.response);
      summary.Add(result);
      CsvResultWriter::AppendRows(result, spell.rows, *spell.layout, &spell.result);
      return;
    }
  } else if (spell.counted == Counted::kMalformed) {
    summary.AddMalformed();
  } else if (spell.counted == Counted::kTooManyRows) {
    summary.AddRefused("SpellId", "has more rows than --max-spell-rows");
  }
  CsvResultWriter::AppendRows(reader.NotGrouped(), spell.rows, *spell.layout, &spell.result, spell.notGrouped);
}

Summary CsvRunner::Run(const std::vector<std::string>& inputs, tools::OutputFile& output) {
  const std::vector<std::string> standardInput{"-"};
  const std::vector<std::string>& paths = inputs.empty() ? standardInput : inputs;

  ProgressMeter progress(settings_.progress,
                         settings_.progress ? InputBytes(paths) : ProgressMeter::Totals{});
  std::vector<host::ExportCall> buffers(
      pipeline_.workers(), host::ExportCall(&CS_Process, settings_.bufferCapacity, settings_.responseLimit));
  std::vector<Summary> summaries(pipeline_.workers());
  std::vector<ResultReader> results(pipeline_.workers());
  SpellReader reader(paths, settings_, progress);
  std::vector<Batch> batches(pipeline_.slots());
  uint64_t casesWritten = 0;
  // The header goes out with the first rows, so that an input refused at its
  // own header leaves nothing on standard output.
  bool headerWritten = false;

  BatchPipeline::Stages stages;
  stages.read = [&](size_t slot) { return ReadBatch(reader, &batches[slot]); };
  stages.work = [&](size_t slot, size_t index, unsigned worker) {
    GroupSpell(batches[slot].spells[index], buffers[worker], results[worker], summaries[worker]);
  };
  stages.write = [&](size_t slot, size_t count) {
    const Batch& batch = batches[slot];
    if (!headerWritten) output.Write(CsvResultWriter::Header());
    headerWritten = true;
    for (size_t i = 0; i < count; ++i) {
      const Spell& spell = batch.spells[i];
      if (spell.refusedLength != 0) {
        progress.Print(
            "krv-group: %s:%llu: error: the response of %llu bytes is larger than the %zu bytes one thread may "
            "hold (--response-memory over --threads); the spell is not grouped\n",
            spell.layout->source().c_str(), static_cast<unsigned long long>(spell.rows.front().line),
            static_cast<unsigned long long>(spell.refusedLength), settings_.responseLimit);
      }
      output.Write(spell.result);
    }
    casesWritten += count;
    progress.Update(casesWritten, batch.bytesRead);
  };
  pipeline_.Run(stages);
  if (!headerWritten) output.Write(CsvResultWriter::Header());
  progress.Clear();
  reader.ReportUnshown();

  Summary total;
  for (const Summary& summary : summaries) total.Merge(summary);
  return total;
}

size_t CsvRunner::ReadBatch(SpellReader& reader, Batch* batch) {
  size_t count = 0;
  size_t rows = 0;
  std::vector<Spell>& spells = batch->spells;
  while (rows < kBatchRows) {
    if (count == spells.size()) spells.emplace_back();
    if (!reader.Next(&spells[count])) break;
    rows += spells[count++].rows.size();
  }
  batch->bytesRead = reader.bytesRead();
  return count;
}

}  // namespace krv::group
