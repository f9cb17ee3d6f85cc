// krv-group: groups files of cases with the KRV plug-in, which it uses only
// through the plug-in's exported C interface, as any host would.

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "command_line.h"
#include "common/command_failures.h"
#include "compare_command.h"
#include "coverage_command.h"
#include "csv_runner.h"
#include "explain_command.h"
#include "common/json.h"
#include "jsonl_runner.h"
#include "common/output_file.h"
#include "host/csv_input_checks.h"
#include "host/ordered_executor.h"
#include "host/input_stream.h"
#include "host/plugin_session.h"
#include "platform/file_system.h"
#include "plugin/version.h"
#include "summary.h"
#include "common/tool_error.h"

namespace krv::group {
namespace {

constexpr int kExitProcessed = 0;
constexpr int kExitPrepareFailed = 1;
constexpr int kExitUsage = 2;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Prepares the plug-in; on failure prints why and returns false. Warnings of
// a successful preparation are shown unless `quiet`.
bool PrepareTables(const CommandLine& line) {
  const host::PrepareReport report = host::PluginSession::Prepare(line.tables);
  if (!report.prepared()) {
    report.PrintFailure("krv-group", host::PrepareReport::NoReason::kSay);
    return false;
  }
  if (!line.quiet) report.PrintWarnings("krv-group");
  return true;
}

std::string Pretty(const std::string& document) {
  rapidjson::Document parsed;
  parsed.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag>(document.data(),
                                                                                    document.size());
  if (parsed.HasParseError()) throw tools::ToolError("the plug-in's schema document is not valid JSON");
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 2);
  parsed.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

int RunSchema(const CommandLine& line) {
  tools::OutputFile output(line.output);
  if (!PrepareTables(line)) return kExitPrepareFailed;
  const std::string schema = host::PluginSession::Schema();
  output.Write(line.pretty ? Pretty(schema) : schema);
  output.Write("\n");
  output.Commit();
  return kExitProcessed;
}

int RunGroup(const CommandLine& line) {
  // Fail on a missing input before the tables are prepared and before any
  // output is written.
  for (const std::string& input : line.inputs) host::InputStream::CheckReadable(input);
  tools::OutputFile output(line.output);
  std::optional<tools::OutputFile> summaryFile;
  if (!line.summaryPath.empty()) summaryFile.emplace(line.summaryPath);

  if (!PrepareTables(line)) return kExitPrepareFailed;

  // Four batches in flight: one being read, one being written, and two for
  // the workers, so that the end of one batch overlaps the start of the next.
  host::OrderedExecutor executor({.workers = line.limits.threads, .slots = 4});
  const bool progress = !line.quiet && platform::IsTerminal(2);
  const auto start = std::chrono::steady_clock::now();
  const bool summarize = !line.quiet || summaryFile.has_value();
  Summary summary;
  if (line.csv) {
    CsvRunner runner(executor, {line.bufferSize, progress, line.mode, line.limits.ResponseLimit(), line.limits.maxLine,
                            line.limits.maxSpellRows, line.delimiter,
                            host::SchemaInputFields(host::PluginSession::Schema()), summarize});
    summary = runner.Run(line.inputs, output);
  } else {
    JsonlRunner runner(executor,
                       {line.bufferSize, progress, line.limits.ResponseLimit(), line.limits.maxLine, summarize});
    summary = runner.Run(line.inputs, output);
  }
  const double seconds = SecondsSince(start);
  output.Commit();

  if (summaryFile) {
    summaryFile->Write(summary.Json(seconds));
    summaryFile->Commit();
  }
  if (!line.quiet) std::fputs(summary.Text(seconds).c_str(), stderr);
  return kExitProcessed;
}

int Run(int argc, char** argv) {
  return tools::RunReportingFailures("krv-group", "krv-group --help", kExitUsage, [&] {
    const CommandLine line = CommandLine::Parse(argc, argv);
    switch (line.command) {
      case CommandLine::Command::kHelp:
        std::fputs(CommandLine::Help().c_str(), stdout);
        return kExitProcessed;
      case CommandLine::Command::kVersion:
        std::printf("krv-group " KRV_VERSION_TEXT ", plug-in %s\n", host::PluginSession::Version().c_str());
        return kExitProcessed;
      case CommandLine::Command::kSchema:
        return RunSchema(line);
      case CommandLine::Command::kGroup:
        return RunGroup(line);
    }
    return kExitUsage;
  });
}

}  // namespace
}  // namespace krv::group

int main(int argc, char** argv) {
  krv::platform::UseBinaryStandardStreams();
  // explain, compare and coverage parse their own command lines.
  if (argc > 1 && std::string_view(argv[1]) == "explain") return krv::group::RunExplain(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "compare") return krv::group::RunCompare(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "coverage") return krv::group::RunCoverage(argc, argv);
  return krv::group::Run(argc, argv);
}
