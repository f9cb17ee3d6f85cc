/*
 * Carries the cases through up to three pipeline runs, each built from a step that reads a case, a
 * step that works on it with the buffers of its worker, and a step that hands on the result.
 * Between runs the data waits in spools: the old answers from the first pass to the second, the
 * differing cases from the second to the third. The spools hold no keys to match by, so each
 * reader has to follow the exact order of its writer.
 */
#include "compare_passes.h"

#include <algorithm>
#include <cstdio>

#include "case_explanation.h"
#include "common/tool_error.h"
#include "compare_summary.h"
#include "coverage_rows.h"
#include "difference_record.h"
#include "host/csv_input_checks.h"
#include "host/plugin_session.h"
#include "host/prepare_report.h"
#include "table_set_answer.h"

namespace krv::group {

// The initializers depend on the order in which the members are declared: `settings_` takes over
// the argument before the others read it, and `pipeline_` exists before its worker count sizes the
// buffers. The first capacity of a buffer is cut to the response limit, so a limit of 4096 starts
// the explanation buffers at 4096 and not at 65536.
ComparePasses::ComparePasses(Settings settings)
    : settings_(std::move(settings)),
      pipeline_(settings_.threads, settings_.waiting),
      buffers_(pipeline_.workers(),
               host::ExportCall(&CS_Process, std::min(host::ExportCall::kDefaultCapacity, settings_.responseLimit),
                                settings_.responseLimit)),
      reports_(settings_.responseLimit) {
  if (explains()) {
    explainBuffers_.assign(pipeline_.workers(),
                           host::ExportCall(&CS_Explain, std::min(size_t{1} << 16, settings_.responseLimit),
                                            settings_.responseLimit));
  }
}

void ComparePasses::Prepare(const std::string& tables) {
  const host::PrepareReport report = host::PluginSession::Prepare(tables);
  if (!report.prepared()) throw tools::ToolError(report.Failure("krv-group", host::PrepareReport::NoReason::kLeaveOut));
}

// Uses whichever table set is prepared at the time, so it must run in the pass whose set produced
// `answer`.
void ComparePasses::Explain(ComparedCase& item, const TableSetAnswer& answer, unsigned worker, std::string* text,
                            std::string* rows) {
  CaseExplanation explanation = CaseExplanation::Of(item.c, answer, explainBuffers_[worker]);
  if (explanation.leftOut) {
    item.explanationLeftOut = true;
    item.explanationLength = explanation.length;
  }
  // The rows are read out of the explanation text before the next line moves it away. When the
  // explanation was left out, the rows become the JSON value null.
  if (settings_.coverage) *rows = explanation.leftOut ? "null" : CoverageRows::Of(explanation.text);
  if (settings_.explain) *text = std::move(explanation.text);
}

void ComparePasses::GroupFirst(const std::string& tables) {
  Prepare(tables);
  answers_.emplace();
  std::string said;
  host::CsvInputChecks checks(
      {settings_.delimiter, settings_.mode,
       settings_.csv ? host::SchemaInputFields(host::PluginSession::Schema()) : host::KnownFields{}},
      [&said](const std::string& message) { said += message; });
  host::CaseSource source(settings_.inputs, settings_.csv, std::move(checks), settings_.caseLimits);
  // The second pass reads the same cases again.
  again_ = source.ReadAgain();
  pipeline_.Run(
      [&](ComparedCase* item) {
        if (!source.Next(&item->c)) return false;
        item->inputBytes = item->c.request.size();
        return true;
      },
      [&](ComparedCase& item, unsigned worker) -> size_t {
        // A case that cannot be grouped keeps an empty answer, which the last step still spools.
        // Skipping it would shift every later answer onto the wrong case in the second pass.
        if (!item.c.notGrouped.empty()) return 0;
        item.before = TableSetAnswer::Group(item.c, buffers_[worker]);
        return item.before.text.size();
      },
      [&](ComparedCase& item) {
        if (!item.c.notGrouped.empty()) reports_.NotGrouped(item);
        reports_.Refused(item, item.before, tables);
        answers_->Write(item.before);
      },
      &said);
  answers_->Rewind();
}

// Needs GroupFirst to have run: it reads both the second case source and the rewound answers that
// pass left behind.
void ComparePasses::CompareSecond(const std::string& tables, CompareSummary& summary, const Write& write) {
  Prepare(tables);
  if (explains()) differences_.emplace();
  if (settings_.csv) write(DifferenceRecord::kCsvHeader);
  host::CaseSource& source = *again_;
  ResponseSpool& answers = *answers_;
  pipeline_.Run(
      [&](ComparedCase* item) {
        if (!source.Next(&item->c)) return false;
        // One answer is taken per case, so running out of answers means the inputs now hold more
        // cases than in the first pass.
        if (!answers.Read(&item->before)) throw tools::ToolError("the inputs changed while they were compared");
        item->inputBytes = item->c.request.size() + item->before.text.size();
        return true;
      },
      [&](ComparedCase& item, unsigned worker) -> size_t {
        if (!item.c.notGrouped.empty()) return 0;
        item.after = TableSetAnswer::Group(item.c, buffers_[worker]);
        if (item.before.SameAs(item.after)) {
          // Nothing later needs the text of an equal answer, so it is dropped and the case counts
          // as 0 bytes. The rest of the answer stays for the Refused report.
          item.after.text = std::string();
          return 0;
        }
        item.differs = true;
        item.changes = CompareResponses(item.before.text, item.after.text);
        // The new set's explanation has to be made now, while that set is prepared; the old set's
        // follows in the third pass.
        if (explains()) Explain(item, item.after, worker, &item.afterExplanation, &item.afterRows);
        return item.after.text.size() + item.afterExplanation.size() + item.afterRows.size();
      },
      [&](ComparedCase& item) {
        summary.CountCase();
        reports_.Refused(item, item.after, tables);
        reports_.ExplanationLeftOut(item, tables);
        if (!item.differs) return;
        summary.Add(item);
        if (differences_) {
          // Six entries per case, read back in this same order by ExplainDifferences. The changes
          // are not among them, since they can be computed again from the two answers.
          differences_->Write('.', item.c.label);
          differences_->Write('.', item.c.request);
          differences_->Write(item.before);
          differences_->Write(item.after);
          differences_->Write('.', item.afterExplanation);
          differences_->Write('.', item.afterRows);
        } else {
          write(settings_.csv ? DifferenceRecord::Csv(item) : DifferenceRecord::Json(item));
        }
      });
  // The opposite check: with 10 cases in the first pass and 9 now, the tenth answer is still
  // unread here.
  if (TableSetAnswer more; answers.Read(&more)) throw tools::ToolError("the inputs changed while they were compared");
}

void ComparePasses::ExplainDifferences(const std::string& tables, const Write& write) {
  if (!differences_) return;
  differences_->Rewind();
  Prepare(tables);
  ResponseSpool& differences = *differences_;
  pipeline_.Run(
      [&](ComparedCase* item) {
        char tag = 0;
        // Only the end of the spool at a label ends the pass; the five entries after it belong to
        // the same case.
        if (!differences.Read(&tag, &item->c.label)) return false;
        item->c.request = differences.Take();
        item->before = differences.TakeAnswer();
        item->after = differences.TakeAnswer();
        item->afterExplanation = differences.Take();
        item->afterRows = differences.Take();
        item->inputBytes = item->c.label.size() + item->c.request.size() + item->before.text.size() +
                           item->after.text.size() + item->afterExplanation.size() + item->afterRows.size();
        return true;
      },
      [&](ComparedCase& item, unsigned worker) -> size_t {
        item.changes = CompareResponses(item.before.text, item.after.text);
        Explain(item, item.before, worker, &item.beforeExplanation, &item.beforeRows);
        return item.beforeExplanation.size() + item.beforeRows.size();
      },
      [&](ComparedCase& item) {
        reports_.ExplanationLeftOut(item, tables);
        write(DifferenceRecord::Json(item));
      });
}

}  // namespace krv::group
