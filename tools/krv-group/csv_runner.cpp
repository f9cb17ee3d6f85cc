#include "csv_runner.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "csv_reader.h"
#include "csv_result_writer.h"
#include "input_stream.h"
#include "common/output_file.h"
#include "progress_meter.h"
#include "response_buffer.h"
#include "common/tool_error.h"
#include "worker_pool.h"

namespace krv::group {

namespace {

constexpr size_t kBatchRows = 8192;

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
  SpellReader(const std::vector<std::string>& paths, const std::string& mode, ProgressMeter& progress)
      : paths_(paths), mode_(mode), progress_(progress) {}

  // The next spell's rows into *spell; false when all inputs are read.
  bool Next(Spell* spell) {
    spell->rows.clear();
    if (!pending_ && !ReadRow()) return false;
    spell->layout = layout_;
    spell->rows.push_back(std::move(*pending_));
    pending_.reset();
    // Copies: the rows move as the spell grows.
    const std::string spellId(layout_->SpellId(spell->rows.front()));
    const std::string groupCell(layout_->Group(spell->rows.front()));
    spell->group = groupCell.empty() ? mode_ : groupCell;
    // Later rows join while they name the same spell, and the same mode.
    while (!spellId.empty() && ReadRow(/*sameInput=*/true)) {
      if (layout_->SpellId(*pending_) != spellId || layout_->Group(*pending_) != groupCell) break;
      spell->rows.push_back(std::move(*pending_));
      pending_.reset();
    }
    return true;
  }

  uint64_t bytesRead() const { return bytesBefore_ + (input_ ? input_->position() : 0); }

 private:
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
      if (!reader_->Next(&row.cells, &row.line)) {
        bytesBefore_ += input_->position();
        reader_.reset();
        input_.reset();
        if (sameInput) return false;
        continue;
      }
      if (IsBlankRow(row.cells)) continue;
      if (!layout_) {
        TakeHeader(row);
        continue;
      }
      if (row.cells.size() > layout_->columns()) {
        progress_.Clear();
        std::fprintf(
            stderr,
            "krv-group: %s:%llu: warning: %zu cells in a row of %zu columns; the extra ones are ignored\n",
            input_->name().c_str(), static_cast<unsigned long long>(row.line), row.cells.size(),
            layout_->columns());
      }
      pending_ = std::move(row);
      return true;
    }
  }

  void OpenNext() {
    input_ = std::make_unique<InputStream>(paths_[next_++]);
    reader_ = std::make_unique<CsvReader>(*input_);
    layout_.reset();
  }

  void TakeHeader(const CsvRow& header) {
    layout_ = std::make_shared<const CsvLayout>(header.cells, input_->name(), header.line);
    for (const std::string& warning : layout_->warnings()) {
      progress_.Clear();
      std::fprintf(stderr, "krv-group: %s: warning\n", warning.c_str());
    }
    if (!layout_->hasGroup() && mode_.empty()) {
      throw tools::UsageError(input_->name() + " has no Group column; give the mode with --mode APC or --mode NAC");
    }
  }

  const std::vector<std::string>& paths_;
  const std::string& mode_;
  ProgressMeter& progress_;
  size_t next_ = 0;
  std::unique_ptr<InputStream> input_;
  std::unique_ptr<CsvReader> reader_;
  std::shared_ptr<const CsvLayout> layout_;
  std::optional<CsvRow> pending_;
  uint64_t bytesBefore_ = 0;
};

CsvRunner::CsvRunner(WorkerPool& pool, Settings settings) : pool_(pool), settings_(std::move(settings)) {}

Summary CsvRunner::Run(const std::vector<std::string>& inputs, tools::OutputFile& output) {
  const std::vector<std::string> standardInput{"-"};
  const std::vector<std::string>& paths = inputs.empty() ? standardInput : inputs;

  ProgressMeter progress(settings_.progress,
                         settings_.progress ? InputBytes(paths) : ProgressMeter::Totals{});
  std::vector<ResponseBuffer> buffers(pool_.size(), ResponseBuffer(settings_.bufferCapacity));
  std::vector<Summary> summaries(pool_.size());
  SpellReader reader(paths, settings_.mode, progress);
  uint64_t casesBefore = 0;
  // The header goes out with the first rows, so that an input refused at its
  // own header leaves nothing on standard output.
  std::string out = CsvResultWriter::Header();

  for (;;) {
    const uint64_t bytesBefore = reader.bytesRead();
    const size_t count = ReadBatch(reader);
    if (count == 0) break;
    const uint64_t batchBytes = reader.bytesRead() - bytesBefore;

    pool_.Run(
        count,
        [&](size_t index, unsigned worker) {
          Spell& spell = spells_[index];
          const std::string request = spell.layout->Request(spell.rows, spell.group);
          const std::string_view response = buffers[worker].Process(request.c_str());
          rapidjson::Document document;
          document.Parse(response.data(), response.size());
          if (document.HasParseError()) document.SetObject();
          summaries[worker].Add(document);
          spell.result.clear();
          CsvResultWriter::AppendRows(document, spell.rows, *spell.layout, &spell.result);
        },
        [&](size_t done) { progress.Update(casesBefore + done, bytesBefore + batchBytes * done / count); });

    for (size_t i = 0; i < count; ++i) out += spells_[i].result;
    output.Write(out);
    out.clear();
    casesBefore += count;
  }
  output.Write(out);
  progress.Clear();

  Summary total;
  for (const Summary& summary : summaries) total.Merge(summary);
  return total;
}

size_t CsvRunner::ReadBatch(SpellReader& reader) {
  size_t count = 0;
  size_t rows = 0;
  while (rows < kBatchRows) {
    if (count == spells_.size()) spells_.emplace_back();
    if (!reader.Next(&spells_[count])) break;
    rows += spells_[count++].rows.size();
  }
  return count;
}

}  // namespace krv::group
