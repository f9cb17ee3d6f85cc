#include "batch_grouper.h"

#include <span>
#include <utility>

#include "csv_result_writer.h"
#include "common/json.h"

namespace krv::python {

BatchGrouper::BatchGrouper(const group::CsvLayout& layout, ProcessFunction process, unsigned threads,
                           bool summary, std::string tooLongReason)
    : layout_(layout),
      pool_(threads),
      summaries_(pool_.size()),
      summary_(summary),
      tooLongReason_(std::move(tooLongReason)) {
  calls_.reserve(pool_.size());
  for (unsigned i = 0; i < pool_.size(); ++i) calls_.emplace_back(process);
}

void BatchGrouper::Group(SpellBatch& batch) {
  pool_.Run(batch.spellCount, [&](size_t index, unsigned worker) {
    SpellBatch::Spell& spell = batch.spells[index];
    const std::span<const group::CsvRow> rows(batch.rows.data() + spell.first, spell.count);
    spell.result.clear();
    if (spell.tooLong) {
      // As krv-group counts a spell it refuses for its length.
      if (summary_ && spell.firstPiece) summaries_[worker].AddRefused("SpellId", "has more rows than --max-spell-rows");
      rapidjson::Document empty;
      empty.SetObject();
      group::CsvResultWriter::AppendRows(empty, rows, layout_, &spell.result, tooLongReason_);
      return;
    }
    const std::string request = layout_.Request(rows, spell.group);
    const std::string_view response = calls_[worker].Process(request.c_str());
    rapidjson::Document document;
    document.Parse(response.data(), response.size());
    if (document.HasParseError()) document.SetObject();
    if (summary_) summaries_[worker].Add(document);
    group::CsvResultWriter::AppendRows(document, rows, layout_, &spell.result);
  });
}

group::Summary BatchGrouper::Summary() const {
  group::Summary total;
  for (const group::Summary& summary : summaries_) total.Merge(summary);
  return total;
}

}  // namespace krv::python
