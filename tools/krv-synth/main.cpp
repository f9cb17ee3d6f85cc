// krv-synth: writes a synthetic benchmark workload for the KRV plug-in, a
// realistic-size table set and requests drawn from it, both seeded.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "command_line.h"
#include "common/output_file.h"
#include "common/tool_error.h"
#include "tables/table_file_writer.h"
#include "tables/table_key.h"
#include "request_generator.h"
#include "table_model.h"
#include "table_model_builder.h"

namespace krv::synth {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The encrypted copy is written in any case, the plain one only on request: "Lists.csv" gives
// Lists.csv.enc and, with --plain, Lists.csv beside it.
void WriteTable(const std::filesystem::path& directory, const std::string& name, const std::string& plain,
                bool writePlain) {
  const std::string base = (directory / name).string();
  tools::OutputFile::WriteWhole(base + ".enc", EncryptTableText(plain, kTableKey));
  if (writePlain) tools::OutputFile::WriteWhole(base, plain);
}

// Any name not compared here gets the standard shape without an error, so a new shape must be
// added both here and to the choices of --shape in CommandLine::Options.
RuleShape Shape(const CommandLine& line) {
  if (line.shape == "broad") return RuleShape::Broad();
  if (line.shape == "national") return RuleShape::National();
  return RuleShape::Standard();
}

int RunTables(const CommandLine& line) {
  const TableModel model = TableModelBuilder(line.seed, line.scale, Shape(line)).Build();
  const std::filesystem::path directory(line.output);
  std::error_code error;
  // The overload with an error code accepts a directory that already exists, and lets a failure be
  // reported with the directory's name.
  std::filesystem::create_directories(directory, error);
  if (error) throw tools::ToolError("cannot create directory \"" + line.output + "\": " + error.message());

  // All six texts are made and held in memory before the first file is written, so a failure while
  // making one leaves no table written by this run.
  const std::pair<const char*, std::string> files[] = {
      {"ValidationLists.csv", model.ValidationListsCsv()},
      {"Lists.csv", model.ListsCsv()},
      {"RuleDefs.csv", model.RuleDefsCsv()},
      {"TriggerAndRulesToHrg.csv", model.TriggerCsv()},
      {"ServiceLineToNPoC.csv", model.NpocCsv()},
      {"ServiceLineToOutputCode.csv", model.OutputCodeCsv()},
  };
  size_t plainBytes = 0;
  for (const auto& [name, text] : files) {
    WriteTable(directory, name, text, line.plain);
    // Counts the plain text, whether or not it is written; the encrypted sizes are not in the
    // summary.
    plainBytes += text.size();
  }
  std::fprintf(stderr,
               "krv-synth: tables in %s (seed %llu, scale %g): %zu ICD and %zu OPCS codes, %zu named lists "
               "with %zu rows, %zu rules with %zu condition rows, %zu APC trigger rows over %zu keys, %zu NAC "
               "rows over %zu keys, %zu service lines; %zu bytes of plain text\n",
               line.output.c_str(), static_cast<unsigned long long>(line.seed), line.scale,
               model.ValidationCodeCount("ICD"), model.ValidationCodeCount("OPCS"), model.lists.size(),
               model.ListRowCount(), model.RuleCount(), model.ruleRows.size(), model.TriggerRowCount("APC"),
               model.TriggerKeyCount("APC"), model.TriggerRowCount("NAC"), model.TriggerKeyCount("NAC"),
               model.ServiceLineCount(), plainBytes);
  return kExitOk;
}

int RunRequests(const CommandLine& line) {
  // The same seed, scale and shape as in RunTables rebuild the same model, so the requests use the
  // vocabulary of those tables without reading any table file.
  const TableModel model = TableModelBuilder(line.seed, line.scale, Shape(line)).Build();
  RequestGenerator generator(model.vocabulary,
                             line.mode == "APC" ? RequestGenerator::Mode::kApc : RequestGenerator::Mode::kNac,
                             line.seed);
  tools::OutputFile file(line.output);
  std::string chunk;
  size_t bytes = 0;
  for (uint64_t i = 0; i < line.count; ++i) {
    // Next returns a reference to a text that its next call overwrites, so it is copied at once.
    // JsonText escapes line feeds inside texts, which keeps each request on one line.
    chunk.append(generator.Next()).push_back('\n');
    // Writes in pieces of about 1 MiB (1 << 20 = 1048576 bytes), so memory use does not grow with
    // --count. Whole lines are appended before the test, so a piece can be slightly larger.
    if (chunk.size() >= (1u << 20)) {
      file.Write(chunk);
      bytes += chunk.size();
      chunk.clear();
    }
  }
  // Writes the remainder, which is empty when --count is 0; Commit must follow the last Write.
  file.Write(chunk);
  bytes += chunk.size();
  file.Commit();
  std::fprintf(stderr, "krv-synth: %llu %s requests in %s (%zu bytes)\n",
               static_cast<unsigned long long>(line.count), line.mode.c_str(), line.output.c_str(), bytes);
  return kExitOk;
}

int Run(int argc, char** argv) {
  // Parsing is inside the try block too, so that a bad command line becomes an exit code and a
  // message instead of an uncaught exception.
  try {
    const CommandLine line = CommandLine::Parse(argc, argv);
    switch (line.command) {
      case CommandLine::Command::kHelp:
        // Help is the requested result and goes to stdout; summaries and errors go to stderr.
        std::fputs(CommandLine::Help().c_str(), stdout);
        return kExitOk;
      case CommandLine::Command::kTables:
        return RunTables(line);
      case CommandLine::Command::kRequests:
        return RunRequests(line);
    }
  } catch (const tools::UsageError& error) {
    // This handler must stay before the general one, since handlers are tried in order and only
    // usage errors get exit code 2 and the hint.
    std::fprintf(stderr, "krv-synth: %s\nTry 'krv-synth --help' for more information.\n", error.what());
    return kExitUsage;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "krv-synth: %s\n", error.what());
    return kExitFailed;
  }
  // Reached only if the command is none of the three cases, each of which returns.
  return kExitUsage;
}

}  // namespace
}  // namespace krv::synth

int main(int argc, char** argv) { return krv::synth::Run(argc, argv); }
