/*
 * Runs one comparison from parsed options to exit status. The passes run in a fixed order: the old
 * set first, whose answers the second pass needs, then the new set, then the old set again only
 * when explanations or coverage were asked for and some case differs. Records reach the output
 * file through one callback.
 */
#include "compare_command.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "common/command_failures.h"
#include "common/output_file.h"
#include "compare_options.h"
#include "compare_passes.h"
#include "compare_summary.h"
#include "host/input_stream.h"

namespace krv::group {

namespace {

using Options = CompareOptions;

int Compare(const Options& o) {
  for (const std::string& input : o.inputs) host::InputStream::CheckReadable(input);
  tools::OutputFile output(o.output);
  std::optional<tools::OutputFile> summaryFile;
  if (!o.summary.empty()) summaryFile.emplace(o.summary);
  ComparePasses passes({o.inputs, o.csv, o.mode, o.delimiter, o.explain, o.coverage,
                        host::CaseLimits{o.limits.maxLine, o.limits.maxSpellRows}, o.limits.threads,
                        o.limits.ResponseLimit(), o.limits.responseMemory});
  const auto write = [&output](std::string_view record) { output.Write(record); };

  passes.GroupFirst(o.before);
  CompareSummary summary;
  passes.CompareSecond(o.after, summary, write);
  if ((o.explain || o.coverage) && summary.changed() != 0) passes.ExplainDifferences(o.before, write);
  passes.Close();
  output.Commit();
  // Written only after the report is committed, so a failure during the passes leaves no summary
  // behind.
  if (summaryFile) {
    summaryFile->Write(summary.Json());
    summaryFile->Commit();
  }
  if (!o.quiet) std::fputs(summary.Text(o.before, o.after).c_str(), stderr);
  return summary.changed() == 0 ? 0 : 1;
}

}  // namespace

int RunCompare(int argc, char** argv) {
  return tools::RunReportingFailures("krv-group", "krv-group compare --help", 2, [&] {
    const Options options = CompareOptions::Parse(argc, argv);
    // Help returns before Compare, so it needs neither table sets nor inputs.
    if (options.help) {
      std::fputs(CompareOptions::Help().c_str(), stdout);
      return 0;
    }
    return Compare(options);
  });
}

}  // namespace krv::group
