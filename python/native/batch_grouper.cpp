#include "batch_grouper.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <span>
#include <string_view>
#include <utility>

#include "csv_result_writer.h"
#include "result_reader.h"

namespace krv::python {
namespace {

// The spell's rows as krv-group's CSV rows, in `rows` (reused, so that the
// cells' texts rarely need memory of their own).
std::span<const host::CsvRow> Rows(const SpellBatch& batch, const SpellBatch::Spell& spell,
                                    std::vector<host::CsvRow>& rows) {
  if (rows.size() < spell.count) rows.resize(spell.count);
  for (size_t i = 0; i < spell.count; ++i) {
    const SpellBatch::Row& source = batch.rows[spell.first + i];
    // The frame position stands for the line, as places are named.
    rows[i].line = source.block->first() + source.row;
    std::vector<std::string>& cells = rows[i].cells;
    const size_t columns = source.block->columns();
    cells.resize(columns);
    for (size_t column = 0; column < columns; ++column) {
      // Most cells are empty; clearing one costs less than assigning it.
      const std::string_view text = source.block->Cell(source.row, column);
      if (text.empty()) {
        cells[column].clear();
      } else {
        cells[column].assign(text);
      }
    }
  }
  return {rows.data(), spell.count};
}

// Turns the CSV rows of *text (as CsvResultWriter writes them: kResultColumns
// cells per row, each line ended by LF) into their cells, unquoting them in
// place: a cell's text never grows when its quotes are taken out.
void SplitCells(std::string* text, std::vector<ResultCell>* cells) {
  cells->clear();
  char* const data = text->data();
  const size_t size = text->size();
  size_t read = 0;
  size_t write = 0;
  while (read < size) {
    const size_t start = write;
    if (data[read] == '"') {
      for (++read; read < size; ++read) {
        if (data[read] == '"') {
          if (read + 1 < size && data[read + 1] == '"') {
            ++read;
          } else {
            ++read;
            break;
          }
        }
        data[write++] = data[read];
      }
    } else {
      const size_t end = std::string_view(data, size).find_first_of(",\n", read);
      const size_t stop = end == std::string_view::npos ? size : end;
      // Until a quoted cell has been read, every cell is where it stands.
      if (write != read) std::memmove(data + write, data + read, stop - read);
      write += stop - read;
      read = stop;
    }
    const size_t length = write - start;
    uint64_t hash = 0;
    if (length <= kSharedCellLength) {
      hash = 14695981039346656037ull;  // FNV-1a: short texts, one thread each
      for (size_t i = start; i < write; ++i) hash = (hash ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    }
    cells->push_back({start, length, hash});
    ++read;  // the ',' or the line feed
  }
  text->resize(write);
}

}  // namespace

struct BatchGrouper::Worker {
  Worker(host::ExportCall::Export process, const std::map<std::string, uint64_t, std::less<>>& modes)
      : call(process), habits(modes, process) {}

  host::ExportCall call;  // no limit but the 32-bit count's
  std::vector<host::CsvRow> rows;  // the rows of the spell being grouped
  group::ResultReader results;      // reads each response's result cells
  host::ExportHabitFinder habits;
};

BatchGrouper::BatchGrouper(const host::CsvLayout& layout, host::ExportCall::Export process, unsigned workers,
                           bool summary, std::string tooLongReason,
                           const std::map<std::string, uint64_t, std::less<>>& modes)
    : layout_(layout),
      summaries_(std::max(workers, 1u)),
      summary_(summary),
      tooLongReason_(std::move(tooLongReason)) {
  workers_.reserve(summaries_.size());
  for (size_t i = 0; i < summaries_.size(); ++i) workers_.push_back(std::make_unique<Worker>(process, modes));
}

BatchGrouper::~BatchGrouper() = default;

void BatchGrouper::GroupSpell(SpellBatch& batch, size_t index, unsigned worker) {
  Worker& state = *workers_[worker];
  SpellBatch::Spell& spell = batch.spells[index];
  const std::span<const host::CsvRow> rows = Rows(batch, spell, state.rows);
  spell.result.clear();
  spell.habits.clear();
  if (spell.tooLong) {
    // As krv-group counts a spell it refuses for its length.
    if (summary_ && spell.firstPiece) summaries_[worker].AddRefused("SpellId", "has more rows than --max-spell-rows");
    group::CsvResultWriter::AppendRows(state.results.NotGrouped(), rows, layout_, &spell.result, tooLongReason_);
    SplitCells(&spell.result, &spell.cells);
    return;
  }
  state.habits.StartSpell(spell.group, rows, &spell.habits);
  const std::string request = layout_.Request(rows, spell.group);
  const host::ExportCall::Answer answer = state.call.Process(request.c_str());
  if (answer.refusedLength != 0) {
    throw std::runtime_error("a response of " + std::to_string(answer.refusedLength) +
                             " bytes is too large to receive");
  }
  const std::string_view response = answer.response;
  // Rows and summary both come from one pass over the bytes, which
  // builds no document.
  const group::ResultReader::Result& result = state.results.Read(response);
  if (summary_) summaries_[worker].Add(result);
  group::CsvResultWriter::AppendRows(result, rows, layout_, &spell.result, {}, &state.habits);
  SplitCells(&spell.result, &spell.cells);
}

group::Summary BatchGrouper::Summary() const {
  group::Summary total;
  for (const group::Summary& summary : summaries_) total.Merge(summary);
  return total;
}

}  // namespace krv::python
