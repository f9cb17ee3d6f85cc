#include "command_line.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "host/csv_input_checks.h"
#include "host/export_call.h"
#include "common/argument_list.h"
#include "common/option_value.h"
#include "common/output_file.h"
#include "common/tool_error.h"

namespace krv::group {

namespace {

constexpr const char kHelp[] =
    "Usage: krv-group --tables DIR [options] [INPUT ...]\n"
    "       krv-group schema --tables DIR [--pretty] [-o OUTPUT]\n"
    "\n"
    "Groups cases with the KRV plug-in. Each INPUT (\"-\" or none: standard input)\n"
    "holds one JSON request per line; one JSON response per request line is\n"
    "written, in input order.\n"
    "\n"
    "Options:\n"
    "  -t, --tables DIR       directory of the encrypted table files (required)\n"
    "  -o, --output OUTPUT    write the results to OUTPUT instead of standard output\n"
    "  -j, --threads N        group on N threads, at most 256 (default: the cores)\n"
    "      --csv              read and write flat CSV, one row per episode\n"
    "      --mode APC|NAC     the mode of CSV rows without a Group cell\n"
    "      --summary FILE     also write the summary as JSON to FILE\n"
    "  -q, --quiet            no progress line and no summary on standard error\n"
    "      --buffer-size N    first size in bytes of each response buffer (at least 256)\n"
    "      --response-memory N  what all response buffers together may hold (default\n"
    "                         1G); a response above a thread's share fails its line;\n"
    "                         each thread's share must be at least 256\n"
    "      --max-line N       longest input line or CSV row read (default 256M)\n"
    "      --max-spell-rows N most CSV rows of one spell (default 10000)\n"
    "      --delimiter C      the CSV cell separator: , ; | or tab (default ,)\n"
    "      --pretty           (schema) indent the schema document\n"
    "  -h, --help             show this help\n"
    "      --version          show the plug-in's name and version\n"
    "\n"
    "Sizes take a suffix K, M or G (1024, 1024^2, 1024^3 bytes).\n"
    "\n"
    "Exit status: 0 every request was processed, 1 the tables could not be\n"
    "prepared, 2 usage or input/output error.\n";

}  // namespace

const char* CommandLine::Help() { return kHelp; }

CommandLine CommandLine::Parse(int argc, char** argv) {
  CommandLine line;
  tools::ArgumentList arguments(argc, argv);
  if (!arguments.done() && arguments.Peek() == "schema") {
    arguments.Take();
    line.command = Command::kSchema;
  }
  bool optionsEnded = false;
  // Options that only one command uses, to refuse them with the other.
  std::vector<std::string> groupOnly;
  std::vector<std::string> schemaOnly;

  while (!arguments.done()) {
    const std::string_view argument = arguments.Take();
    if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
      line.inputs.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view name = argument;
    std::optional<std::string_view> attached = tools::ArgumentList::DetachValue(&name);
    if (argument.size() > 2 && (argument[1] == 'j' || argument[1] == 't' || argument[1] == 'o')) {
      // "-j4" as "-j 4", the way users type short options.
      name = argument.substr(0, 2);
      attached = argument.substr(2);
    }
    auto flag = [&](std::string_view option) {
      if (attached) throw tools::UsageError(std::string(option) + " takes no value");
    };

    if (name == "-h" || name == "--help") {
      flag(name);
      line.command = Command::kHelp;
      return line;
    } else if (name == "--version") {
      flag(name);
      line.command = Command::kVersion;
      return line;
    } else if (name == "-t" || name == "--tables") {
      line.tables = arguments.Value(name, attached);
      if (line.tables.empty()) throw tools::UsageError(std::string(name) + " needs a directory");
    } else if (name == "-o" || name == "--output") {
      line.output = arguments.Value(name, attached);
      if (line.output.empty()) throw tools::UsageError(std::string(name) + " needs a file name");
    } else if (line.limits.Take(name, [&] { return arguments.Value(name, attached); })) {
      groupOnly.emplace_back(name);
    } else if (name == "-q" || name == "--quiet") {
      flag(name);
      line.quiet = true;
      groupOnly.emplace_back(name);
    } else if (name == "--summary") {
      line.summaryPath = arguments.Value(name, attached);
      if (line.summaryPath.empty()) throw tools::UsageError("--summary needs a file name");
      groupOnly.emplace_back(name);
    } else if (name == "--csv") {
      flag(name);
      line.csv = true;
      groupOnly.emplace_back(name);
    } else if (name == "--mode") {
      line.mode = arguments.Value(name, attached);
      if (line.mode != "APC" && line.mode != "NAC") {
        throw tools::UsageError("--mode must be APC or NAC, not \"" + line.mode + "\"");
      }
      groupOnly.emplace_back(name);
    } else if (name == "--buffer-size") {
      line.bufferSize = static_cast<size_t>(
          tools::ParseCount(name, arguments.Value(name, attached), host::ExportCall::kMinimumCapacity, 1u << 30));
      groupOnly.emplace_back(name);
    } else if (name == "--delimiter") {
      line.delimiter = host::ParseDelimiter(arguments.Value(name, attached));
      groupOnly.emplace_back(name);
    } else if (name == "--pretty") {
      flag(name);
      line.pretty = true;
      schemaOnly.emplace_back(name);
    } else {
      throw tools::UsageError("unknown option \"" + std::string(argument) + "\"");
    }
  }

  if (line.tables.empty()) throw tools::UsageError("--tables DIR is required");
  if (line.command == Command::kSchema) {
    if (!groupOnly.empty()) throw tools::UsageError(groupOnly.front() + " is not an option of krv-group schema");
    if (!line.inputs.empty())
      throw tools::UsageError("krv-group schema reads no input (\"" + line.inputs.front() + "\")");
  } else {
    if (!schemaOnly.empty()) throw tools::UsageError(schemaOnly.front() + " is only an option of krv-group schema");
    if (!line.mode.empty() && !line.csv) throw tools::UsageError("--mode is only used with --csv");
    if (line.delimiter != ',' && !line.csv) throw tools::UsageError("--delimiter is only used with --csv");
    if (!line.summaryPath.empty() && tools::OutputFile::SameTarget(line.summaryPath, line.output)) {
      throw tools::UsageError("--summary \"" + line.summaryPath + "\" names the file of the results (" +
                              (line.output == "-" ? std::string("standard output") : "-o \"" + line.output + "\"") +
                              "); give it a file of its own");
    }
  }
  line.limits.Finish();
  const unsigned threads = line.limits.threads;
  const uint64_t responseMemory = line.limits.responseMemory;
  if (line.bufferSize == 0) {
    // No --buffer-size: only the threads' share of the response memory can
    // be wrong, and the message speaks of those two options.
    line.limits.CheckThreadShare();
    line.bufferSize =
        static_cast<size_t>(std::min<uint64_t>(host::ExportCall::kDefaultCapacity, line.limits.ResponseLimit()));
  }
  if (uint64_t{line.bufferSize} * threads > responseMemory) {
    throw tools::UsageError("--buffer-size " + tools::ShowSize(line.bufferSize) + " on " + std::to_string(threads) +
                            " threads needs " + tools::ShowSize(uint64_t{line.bufferSize} * threads) +
                            ", more than --response-memory " + tools::ShowSize(responseMemory) +
                            "; use fewer threads, a smaller buffer or more response memory");
  }
  return line;
}

}  // namespace krv::group
