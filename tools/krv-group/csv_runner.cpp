/*
 * Turns CSV extracts into result rows with a three-stage pipeline that Run builds and hands to the
 * executor. The read stage fills the Batch of a slot through ReadBatch and Count, the work stage
 * lets GroupSpell send one spell to the plug-in and format its rows, and the write stage puts
 * finished batches out with their messages. Batch and Spell objects are used again for later
 * batches, so fields that carry over have to be reset before they are filled. Each worker index
 * has its own buffer, reader, summary and habit finder, and the summaries are merged once the
 * executor has returned.
 */
#include "csv_runner.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "csv_result_writer.h"
#include "host/csv_input_checks.h"
#include "host/input_stream.h"
#include "common/output_file.h"
#include "progress_meter.h"
#include "result_reader.h"
#include "common/tool_error.h"
#include "host/ordered_executor.h"
#include "host/export_call.h"
#include "host/export_habit_tally.h"

namespace krv::group {

namespace {

// Rows per batch: enough that handing a batch from stage to stage costs
// little, few enough that the pipeline fills quickly.
constexpr size_t kBatchRows = 1024;

// One input without a size makes the whole total unknown, since a partial sum would mislead the
// progress line: sizes of 300 and 200 give 500, but a further input of unknown size gives empty
// totals.
ProgressMeter::Totals InputBytes(const std::vector<std::string>& paths) {
  ProgressMeter::Totals totals{std::nullopt, 0};
  for (const std::string& path : paths) {
    host::InputStream input(path);
    if (!input.size()) return {};
    *totals.bytes += *input.size();
  }
  return totals;
}

}  // namespace

void CsvRunner::Count(Spell& spell, uint64_t maxSpellRows) {
  spell.refusedLength = 0;
  spell.notGrouped = spell.NotGrouped(maxSpellRows);
  // A piece is tested before tooLong, so it stays kNot when both are set, and GroupSpell then adds
  // no refusal to the summary for it.
  if (spell.piece) {
    spell.counted = Counted::kNot;
  } else if (spell.tooLong) {
    spell.counted = Counted::kTooManyRows;
  } else {
    spell.counted = spell.notGrouped.empty() ? Counted::kGrouped : Counted::kMalformed;
  }
  // The prefix goes only before an existing reason: GroupSpell takes an empty notGrouped to mean
  // that the spell may be sent to the plug-in.
  if (!spell.notGrouped.empty()) spell.notGrouped.insert(0, "not grouped: ");
}

CsvRunner::CsvRunner(host::OrderedExecutor& executor, Settings settings)
    : executor_(executor), settings_(std::move(settings)) {}

void CsvRunner::GroupSpell(Spell& spell, host::ExportCall& buffer, ResultReader& reader, Summary& summary,
                           host::ExportHabitFinder& habits) const {
  // The Spell may still hold rows and habits from an earlier batch, and AppendRows adds to the
  // string it is given.
  spell.result.clear();
  spell.habits.clear();
  if (spell.notGrouped.empty()) {
    // The finder must know the spell and where to put its findings before AppendRows passes it the
    // answer below.
    habits.StartSpell(spell.group, spell.rows, &spell.habits);
    const std::string request = spell.layout->Request(spell.rows, spell.group);
    const host::ExportCall::Answer answer = buffer.Process(request.c_str());
    if (answer.refusedLength != 0) {
      // Count ran before the answer was known, so this refusal is recorded here. The length is
      // kept for the write stage, which prints the error, and the reason goes into the rows
      // appended at the end.
      spell.refusedLength = answer.refusedLength;
      spell.notGrouped = "not grouped: the response of " + std::to_string(answer.refusedLength) +
                         " bytes is larger than the " + std::to_string(buffer.limit()) +
                         " bytes one thread may hold (--response-memory)";
      summary.AddRefused(host::ExportCall::kRefusedField, host::ExportCall::kRefusedMessage);
    } else {
      // Rows and summary both come from one pass over the bytes, which
      // builds no document.
      const ResultReader::Result& result = reader.Read(answer.response);
      if (settings_.summarize) summary.Add(result);
      CsvResultWriter::AppendRows(result, spell.rows, *spell.layout, &spell.result, {}, &habits);
      return;
    }
  } else if (spell.counted == Counted::kMalformed) {
    summary.AddMalformed();
  } else if (spell.counted == Counted::kTooManyRows) {
    summary.AddRefused("SpellId", "has more rows than --max-spell-rows");
  }
  // Spells that were not grouped still get their output rows, with the reason in them, so that
  // output rows keep matching input rows.
  CsvResultWriter::AppendRows(reader.NotGrouped(), spell.rows, *spell.layout, &spell.result, spell.notGrouped);
}

Summary CsvRunner::Run(const std::vector<std::string>& inputs, tools::OutputFile& output) {
  const std::vector<std::string> standardInput{"-"};
  const std::vector<std::string>& paths = inputs.empty() ? standardInput : inputs;

  ProgressMeter progress(settings_.progress,
                         settings_.progress ? InputBytes(paths) : ProgressMeter::Totals{});
  // These vectors get their full size before the executor starts and are indexed by worker, so the
  // work stage needs no lock for them.
  std::vector<host::ExportCall> buffers(
      executor_.workers(), host::ExportCall(&CS_Process, settings_.bufferCapacity, settings_.responseLimit));
  std::vector<Summary> summaries(executor_.workers());
  std::vector<ResultReader> results(executor_.workers());
  std::vector<host::ExportHabitFinder> finders;
  finders.reserve(executor_.workers());
  for (unsigned i = 0; i < executor_.workers(); ++i) finders.emplace_back(settings_.known.modes, &CS_Process);
  host::ExportHabitTally habits;
  // What grouping says about the inputs goes past the progress line.
  host::CsvInputChecks checks({settings_.delimiter, settings_.mode, settings_.known},
                              [&progress](const std::string& message) { progress.Print("%s", message.c_str()); });
  host::CsvSpellReader reader(paths, checks,
                              {settings_.maxRecord, settings_.maxSpellRows, host::CsvSpellReader::LongSpells::kInPieces});
  std::vector<Batch> batches(executor_.slots());
  uint64_t casesWritten = 0;
  // The header goes out with the first rows, so that an input refused at its
  // own header leaves nothing on standard output.
  bool headerWritten = false;

  host::OrderedExecutor::Stages stages;
  stages.read = [&](size_t slot) { return ReadBatch(reader, &batches[slot]); };
  stages.work = [&](size_t slot, size_t index, unsigned worker) -> uint64_t {
    GroupSpell(batches[slot].spells[index], buffers[worker], results[worker], summaries[worker], finders[worker]);
    return 0;
  };
  // Without a budget every batch comes whole: first is 0.
  stages.write = [&](size_t slot, size_t, size_t count) {
    // The header flag, habit tally and case counter are changed here without a lock, so calls of
    // this stage must not overlap.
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
      if (!spell.habits.empty()) habits.Add(spell.habits, spell.layout->source());
    }
    casesWritten += count;
    progress.Update(casesWritten, batch.bytesRead);
  };
  executor_.Run(stages);
  // Inputs without a single spell never reach the write stage and still get a header. An exception
  // from the executor skips this line.
  if (!headerWritten) output.Write(CsvResultWriter::Header());
  progress.Clear();
  checks.ReportUnshown();
  for (const host::ExportHabitTally::Entry& entry : habits.Entries()) {
    progress.Print("krv-group: %s:%llu: warning: %s\n", entry.source.c_str(), static_cast<unsigned long long>(entry.line),
                   entry.Message().c_str());
  }

  // No worker may still be adding to its summary here, so the merge has to follow executor_.Run.
  Summary total;
  for (const Summary& summary : summaries) total.Merge(summary);
  return total;
}

// The limit counts rows and is tested before a spell is read, so a spell is not cut to fit: after
// 1000 rows a spell of 500 is still taken, and the batch ends with 1500.
size_t CsvRunner::ReadBatch(host::CsvSpellReader& reader, Batch* batch) {
  size_t count = 0;
  size_t rows = 0;
  std::vector<Spell>& spells = batch->spells;
  while (rows < kBatchRows) {
    // The vector grows but does not shrink, so entries from `count` on are left over from earlier
    // batches or from a read that found nothing. Callers must stop at the returned count.
    if (count == spells.size()) spells.emplace_back();
    Spell& spell = spells[count];
    if (!reader.Next(&spell)) break;
    Count(spell, reader.settings().maxSpellRows);
    rows += spells[count++].rows.size();
  }
  batch->bytesRead = reader.bytesRead();
  return count;
}

}  // namespace krv::group
