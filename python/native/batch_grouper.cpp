#include "batch_grouper.h"

#include <span>

#include "csv_result_writer.h"
#include "common/json.h"

namespace krv::python {

BatchGrouper::BatchGrouper(const group::CsvLayout& layout, ProcessFunction process, unsigned threads,
                           bool summary)
    : layout_(layout), pool_(threads), summaries_(pool_.size()), summary_(summary) {
  calls_.reserve(pool_.size());
  for (unsigned i = 0; i < pool_.size(); ++i) calls_.emplace_back(process);
}

void BatchGrouper::Group(SpellBatch& batch) {
  pool_.Run(batch.spellCount, [&](size_t index, unsigned worker) {
    SpellBatch::Spell& spell = batch.spells[index];
    const std::span<const group::CsvRow> rows(batch.rows.data() + spell.first, spell.count);
    const std::string request = layout_.Request(rows, spell.group);
    const std::string_view response = calls_[worker].Process(request.c_str());
    rapidjson::Document document;
    document.Parse(response.data(), response.size());
    if (document.HasParseError()) document.SetObject();
    if (summary_) summaries_[worker].Add(document);
    spell.result.clear();
    group::CsvResultWriter::AppendRows(document, rows, layout_, &spell.result);
  });
}

group::Summary BatchGrouper::Summary() const {
  group::Summary total;
  for (const group::Summary& summary : summaries_) total.Merge(summary);
  return total;
}

}  // namespace krv::python
