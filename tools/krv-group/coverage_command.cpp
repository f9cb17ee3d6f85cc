/*
 * Runs the coverage command from parsed options to committed report. The table set is prepared
 * before the first case is read; then a pipeline reads the cases, has its workers explain and
 * count them, and reports those that grouping leaves out. Workers share no counts: their shares
 * are merged once the pipeline has run, and the merged total is turned into text, JSON or CSV.
 */
#include "coverage_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "case_pipeline.h"
#include "common/command_failures.h"
#include "common/output_file.h"
#include "coverage_counts.h"
#include "coverage_explainer.h"
#include "coverage_options.h"
#include "coverage_report.h"
#include "host/case_source.h"
#include "host/csv_input_checks.h"
#include "host/input_stream.h"
#include "host/plugin_session.h"
#include "host/prepare_report.h"

namespace krv::group {

namespace {

// Beyond this many, cases that are not grouped are only counted.
constexpr uint64_t kNotGroupedReports = 100;

CoverageCounts CountAll(const CoverageOptions& o) {
  std::string said;
  // The callback refers to `said` and the source takes the checks over, so `said` is declared
  // before both and outlives them.
  host::CsvInputChecks checks(
      {o.delimiter, o.mode, o.csv ? host::SchemaInputFields(host::PluginSession::Schema()) : host::KnownFields{}},
      [&said](const std::string& message) { said += message; });
  host::CaseSource source(o.inputs, o.csv, std::move(checks),
                          host::CaseLimits{o.limits.maxLine, o.limits.maxSpellRows});
  CasePipeline pipeline(o.limits.threads, o.limits.responseMemory);
  std::vector<CoverageExplainer> explainers;
  explainers.reserve(pipeline.workers());
  // An explainer is not thread-safe, so there is one per worker, found by the worker's number like
  // its counts.
  for (unsigned i = 0; i < pipeline.workers(); ++i) explainers.emplace_back(o.limits.ResponseLimit());
  // Each worker counts on its own; the sums do not depend on who counted what.
  std::vector<CoverageCounts> counts(pipeline.workers());
  uint64_t notGrouped = 0;
  pipeline.Run(
      [&](ComparedCase* item) {
        if (!source.Next(&item->c)) return false;
        item->inputBytes = item->c.request.size();
        return true;
      },
      [&](ComparedCase& item, unsigned worker) -> size_t {
        // A case with a reason in notGrouped skips the explainer and goes on to the last stage,
        // which counts it.
        if (item.c.notGrouped.empty()) explainers[worker].Count(item.c, counts[worker]);
        return 0;
      },
      [&](ComparedCase& item) {
        if (item.c.notGrouped.empty()) return;
        // The count runs on past the limit because the totals need it: 103 such cases give 100
        // warnings and one line for the other 3.
        if (++notGrouped <= kNotGroupedReports) {
          std::fprintf(stderr, "krv-group: %s: warning: %s; the case is not counted\n", item.c.label.c_str(),
                       item.c.notGrouped.c_str());
        }
      },
      &said);
  if (notGrouped > kNotGroupedReports) {
    std::fprintf(stderr, "krv-group: warning: %llu more cases that are not grouped were not reported one by one\n",
                 static_cast<unsigned long long>(notGrouped - kNotGroupedReports));
  }
  CoverageCounts total;
  for (const CoverageCounts& share : counts) total.Merge(share);
  // Adds to the cases as well, since no worker passed these to Add.
  total.AddNotGrouped(notGrouped);
  return total;
}

int Coverage(const CoverageOptions& o) {
  // An unreadable input stops the run here, before the work of preparing the tables.
  for (const std::string& input : o.inputs) host::InputStream::CheckReadable(input);
  tools::OutputFile output(o.output);
  const host::PrepareReport report = host::PluginSession::Prepare(o.tables);
  if (!report.prepared()) {
    report.PrintFailure("krv-group", host::PrepareReport::NoReason::kSay);
    return 1;
  }
  if (!o.quiet) report.PrintWarnings("krv-group");
  const CoverageCounts counts = CountAll(o);
  switch (o.format) {
    case CoverageOptions::Format::kText:
      output.Write(CoverageReport::Text(counts));
      break;
    case CoverageOptions::Format::kJson:
      output.Write(CoverageReport::Json(counts));
      break;
    case CoverageOptions::Format::kCsv:
      output.Write(CoverageReport::Csv(counts));
      break;
  }
  // Reached only with the whole report written: a failed preparation or an exception leaves
  // earlier, without a commit.
  output.Commit();
  return 0;
}

}  // namespace

int RunCoverage(int argc, char** argv) {
  return tools::RunReportingFailures("krv-group", "krv-group coverage --help", 2, [&] {
    const CoverageOptions options = CoverageOptions::Parse(argc, argv);
    if (options.help) {
      std::fputs(CoverageOptions::Help().c_str(), stdout);
      return 0;
    }
    return Coverage(options);
  });
}

}  // namespace krv::group
