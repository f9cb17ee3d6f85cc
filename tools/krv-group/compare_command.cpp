#include "compare_command.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "case_comparison.h"
#include "case_source.h"
#include "common/argument_list.h"
#include "explain_command.h"
#include "input_stream.h"
#include "common/json.h"
#include "common/output_file.h"
#include "common/plugin_session.h"
#include "response_buffer.h"
#include "common/tool_error.h"
#include "worker_pool.h"

namespace krv::group {

namespace {

constexpr const char kHelp[] =
    "Usage: krv-group compare --tables OLD --against NEW [options] [INPUT ...]\n"
    "\n"
    "Groups every case of the inputs with the table set OLD and again with NEW,\n"
    "and reports each case whose results differ (success, dominant service line,\n"
    "NPoC, service lines, errors of the spell or of an episode): one JSON line per\n"
    "case with both responses, or with --csv one CSV row per difference. A summary\n"
    "of the moves of the dominant service line (from -> to, counts) goes to\n"
    "standard error. Inputs as krv-group reads them: JSON Lines, or flat CSV.\n"
    "\n"
    "Options:\n"
    "  -t, --tables OLD     the table set to compare from (required)\n"
    "      --against NEW    the table set to compare with (required)\n"
    "      --csv            the inputs are flat CSV; the report is CSV\n"
    "      --mode APC|NAC   the mode of CSV rows without a Group cell\n"
    "      --explain        add each differing case's explanations under both sets\n"
    "                       (JSON Lines report only)\n"
    "  -o, --output FILE    write the report to FILE instead of standard output\n"
    "      --summary FILE   also write the summary as JSON to FILE\n"
    "  -j, --threads N      group on N threads (default: the number of cores)\n"
    "  -q, --quiet          no summary on standard error\n"
    "  -h, --help           show this help\n"
    "\n"
    "Exit status: 0 no case changed, 1 some case changed, 2 usage or input/output\n"
    "error, or a table set that cannot be prepared.\n";

constexpr size_t kBatch = 4096;

struct Options {
  std::string before, after, output = "-", mode, summary;
  std::vector<std::string> inputs;
  unsigned threads = 0;
  bool csv = false, explain = false, quiet = false, help = false;
};

Options Parse(int argc, char** argv) {
  Options o;
  bool optionsEnded = false;
  tools::ArgumentList arguments(argc, argv, 2);
  while (!arguments.done()) {
    std::string_view argument = arguments.Take();
    if (optionsEnded || argument == "-" || !argument.starts_with("-")) {
      o.inputs.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    const std::optional<std::string_view> attached = tools::ArgumentList::DetachValue(&argument);
    auto value = [&] { return arguments.Value(argument, attached); };
    if (argument == "-t" || argument == "--tables") {
      o.before = value();
    } else if (argument == "--against") {
      o.after = value();
    } else if (argument == "--csv") {
      o.csv = true;
    } else if (argument == "--mode") {
      o.mode = value();
      if (o.mode != "APC" && o.mode != "NAC") throw tools::UsageError("--mode must be APC or NAC");
    } else if (argument == "--explain") {
      o.explain = true;
    } else if (argument == "-o" || argument == "--output") {
      o.output = value();
    } else if (argument == "--summary") {
      o.summary = value();
    } else if (argument == "-j" || argument == "--threads") {
      const std::string text = value();
      unsigned n = 0;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (error != std::errc() || end != text.data() + text.size() || n < 1 || n > 1024) {
        throw tools::UsageError("--threads needs a whole number from 1 to 1024, not \"" + text + "\"");
      }
      o.threads = n;
    } else if (argument == "-q" || argument == "--quiet") {
      o.quiet = true;
    } else if (argument == "-h" || argument == "--help") {
      o.help = true;
    } else {
      throw tools::UsageError("unknown option " + std::string(argument));
    }
  }
  if (o.help) return o;
  if (o.before.empty() || o.after.empty()) throw tools::UsageError("compare needs --tables OLD and --against NEW");
  if (o.explain && o.csv) throw tools::UsageError("--explain needs the JSON Lines report (leave out --csv)");
  if (o.inputs.empty()) o.inputs.push_back("-");
  for (const std::string& input : o.inputs) {
    if (input == "-") throw tools::UsageError("compare reads its inputs twice, so it needs files, not standard input");
  }
  if (o.threads == 0) o.threads = std::max(1u, std::thread::hardware_concurrency());
  return o;
}

void Prepare(const std::string& tables) {
  if (tools::PluginSession::Prepare(tables)) return;
  std::string message = "cannot prepare the tables in \"" + tools::PluginSession::PrepareDirectory(tables) + "\":";
  for (const std::string& line : tools::PluginSession::PrepareMessages()) message += "\nkrv-group:   " + line;
  throw tools::ToolError(message);
}

// The responses of one batch of cases, grouped on the pool.
void GroupBatch(WorkerPool& pool, std::vector<ResponseBuffer>& buffers, const std::vector<Case>& cases,
                std::vector<std::string>* responses) {
  responses->assign(cases.size(), std::string());
  pool.Run(cases.size(), [&](size_t i, unsigned worker) {
    const ResponseBuffer::Answer answer = buffers[worker].Process(cases[i].request.c_str());
    if (answer.refusedLength != 0) {
      throw tools::ToolError("a response of " + std::to_string(answer.refusedLength) +
                             " bytes is too large to receive");
    }
    (*responses)[i] = std::string(answer.response);
  });
}

// A temporary file that holds the first set's responses, one per line
// (compact JSON has no raw line feed), removed when closed.
class ResponseSpool {
 public:
  ResponseSpool() : file_(std::tmpfile()) {
    if (file_ == nullptr) throw tools::ToolError("cannot create a temporary file for the responses");
  }
  ~ResponseSpool() { std::fclose(file_); }
  ResponseSpool(const ResponseSpool&) = delete;
  ResponseSpool& operator=(const ResponseSpool&) = delete;

  uint64_t count() const { return count_; }
  void Write(const std::string& response) {
    ++count_;
    if (std::fwrite(response.data(), 1, response.size(), file_) != response.size() || std::fputc('\n', file_) == EOF) {
      throw tools::ToolError("cannot write the temporary file of responses");
    }
  }
  void Rewind() {
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
      throw tools::ToolError("cannot read back the temporary file of responses");
    }
  }
  std::string Read() {
    std::string line;
    for (int c; (c = std::fgetc(file_)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    if (std::ferror(file_)) throw tools::ToolError("cannot read back the temporary file of responses");
    return line;
  }

 private:
  std::FILE* file_;
  uint64_t count_ = 0;
};

struct Difference {
  Case c;
  std::string before, after, beforeExplanation, afterExplanation;
  std::vector<ResultChange> changes;
};

bool IsJson(const std::string& text) {
  rapidjson::Document d;
  d.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  return !d.HasParseError();
}

std::string JsonRecord(const Difference& d) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  auto str = [&](std::string_view s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); };
  auto raw = [&](const std::string& s) {
    if (IsJson(s)) {
      w.RawValue(s.data(), s.size(), rapidjson::kObjectType);
    } else {
      str(s);
    }
  };
  w.StartObject();
  w.Key("Case");
  str(d.c.label);
  w.Key("Changes");
  w.StartArray();
  for (const ResultChange& change : d.changes) {
    w.StartObject();
    w.Key("Episode");
    if (change.episode) {
      w.Uint64(*change.episode);
    } else {
      w.Null();
    }
    w.Key("Item");
    str(change.item);
    w.Key("Old");
    str(change.before);
    w.Key("New");
    str(change.after);
    w.EndObject();
  }
  w.EndArray();
  w.Key("Request");
  raw(d.c.request);
  w.Key("Old");
  raw(d.before);
  w.Key("New");
  raw(d.after);
  if (!d.beforeExplanation.empty()) {
    w.Key("OldExplanation");
    raw(d.beforeExplanation);
    w.Key("NewExplanation");
    raw(d.afterExplanation);
  }
  w.EndObject();
  return std::string(out.GetString(), out.GetSize()) + "\n";
}

std::string CsvCell(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string CsvRecord(const Difference& d) {
  std::string out;
  for (const ResultChange& change : d.changes) {
    out += CsvCell(d.c.label) + "," + CsvCell(d.c.spellId) + "," +
           (change.episode ? std::to_string(*change.episode + 1) : std::string()) + "," + CsvCell(change.item) +
           "," + CsvCell(change.before) + "," + CsvCell(change.after) + "\n";
  }
  return out;
}

struct Summary {
  uint64_t cases = 0, changed = 0;
  std::map<std::string, uint64_t> items;                          // changed cases per item
  // Moves of the dominant service line: (spell or episode, from, to).
  std::map<std::tuple<std::string, std::string, std::string>, uint64_t> moves;

  void Add(const Difference& d) {
    ++changed;
    std::map<std::string, bool> seen;
    for (const ResultChange& change : d.changes) {
      if (!seen[change.item]) ++items[change.item];
      seen[change.item] = true;
      if (change.item == "DominantServiceLine") {
        ++moves[{change.episode ? "episode" : "spell", change.before, change.after}];
      }
    }
  }

  std::string Text(const std::string& before, const std::string& after) const {
    std::string out = "krv-group: compare " + before + " -> " + after + "\n";
    out += "  cases compared     " + std::to_string(cases) + "\n";
    out += "  cases that differ  " + std::to_string(changed) + "\n";
    for (const auto& [item, count] : items) out += "    " + item + ": " + std::to_string(count) + "\n";
    if (!moves.empty()) {
      out += "  moves of the dominant service line (from -> to: count):\n";
      for (const auto& [move, count] : moves) {
        const auto& [level, from, to] = move;
        out += "    " + level + (level == "spell" ? "    " : "  ") + (from.empty() ? std::string("(none)") : from) +
               " -> " + (to.empty() ? std::string("(none)") : to) + ": " + std::to_string(count) + "\n";
      }
    }
    return out;
  }

  std::string Json() const {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    w.StartObject();
    w.Key("Cases");
    w.Uint64(cases);
    w.Key("Changed");
    w.Uint64(changed);
    w.Key("Items");
    w.StartObject();
    for (const auto& [item, count] : items) {
      w.Key(item.c_str());
      w.Uint64(count);
    }
    w.EndObject();
    w.Key("Moves");
    w.StartArray();
    for (const auto& [move, count] : moves) {
      const auto& [level, from, to] = move;
      w.StartObject();
      w.Key("Record");
      w.String(level.c_str(), static_cast<rapidjson::SizeType>(level.size()));
      w.Key("From");
      w.String(from.c_str(), static_cast<rapidjson::SizeType>(from.size()));
      w.Key("To");
      w.String(to.c_str(), static_cast<rapidjson::SizeType>(to.size()));
      w.Key("Count");
      w.Uint64(count);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return std::string(out.GetString(), out.GetSize()) + "\n";
  }
};

// Reads the next batch of cases; false when there are none.
bool ReadBatch(CaseSource& source, std::vector<Case>* batch) {
  batch->clear();
  Case c;
  while (batch->size() < kBatch && source.Next(&c)) batch->push_back(std::move(c));
  return !batch->empty();
}

int Compare(const Options& o) {
  for (const std::string& input : o.inputs) InputStream::CheckReadable(input);
  tools::OutputFile output(o.output);
  std::optional<tools::OutputFile> summaryFile;
  if (!o.summary.empty()) summaryFile.emplace(o.summary);
  WorkerPool pool(o.threads);
  std::vector<ResponseBuffer> buffers(pool.size(), ResponseBuffer());
  std::vector<Case> batch;
  std::vector<std::string> responses;

  // The first set: every response spooled, in input order.
  Prepare(o.before);
  ResponseSpool spool;
  {
    CaseSource source(o.inputs, o.csv, o.mode);
    while (ReadBatch(source, &batch)) {
      GroupBatch(pool, buffers, batch, &responses);
      for (const std::string& response : responses) spool.Write(response);
    }
  }
  spool.Rewind();
  const uint64_t firstCount = spool.count();

  // The second set, compared case by case with the first.
  Prepare(o.after);
  Summary summary;
  std::vector<Difference> kept;  // with --explain, until the first set explains them
  if (o.csv) output.Write("Case,SpellId,Episode,Item,Old,New\n");
  {
    CaseSource source(o.inputs, o.csv, o.mode);
    while (ReadBatch(source, &batch)) {
      GroupBatch(pool, buffers, batch, &responses);
      summary.cases += batch.size();
      if (summary.cases > firstCount) throw tools::ToolError("the inputs changed while they were compared");
      std::vector<Difference> differences;
      for (size_t i = 0; i < batch.size(); ++i) {
        std::string before = spool.Read();
        if (before == responses[i]) continue;
        Difference d{std::move(batch[i]), std::move(before), std::move(responses[i]), {}, {}, {}};
        d.changes = CompareResponses(d.before, d.after);
        differences.push_back(std::move(d));
      }
      if (o.explain) {
        pool.Run(differences.size(), [&](size_t i, unsigned) {
          differences[i].afterExplanation = ExplainRequest(differences[i].c.request);
        });
      }
      for (Difference& d : differences) {
        summary.Add(d);
        if (o.explain) {
          kept.push_back(std::move(d));
        } else {
          output.Write(o.csv ? CsvRecord(d) : JsonRecord(d));
        }
      }
    }
  }
  if (summary.cases != firstCount) throw tools::ToolError("the inputs changed while they were compared");
  if (o.explain && !kept.empty()) {
    Prepare(o.before);
    pool.Run(kept.size(), [&](size_t i, unsigned) { kept[i].beforeExplanation = ExplainRequest(kept[i].c.request); });
    for (const Difference& d : kept) output.Write(JsonRecord(d));
  }
  output.Commit();
  if (summaryFile) {
    summaryFile->Write(summary.Json());
    summaryFile->Commit();
  }
  if (!o.quiet) std::fputs(summary.Text(o.before, o.after).c_str(), stderr);
  return summary.changed == 0 ? 0 : 1;
}

}  // namespace

int RunCompare(int argc, char** argv) {
  try {
    const Options options = Parse(argc, argv);
    if (options.help) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    return Compare(options);
  } catch (const tools::UsageError& error) {
    std::fprintf(stderr, "krv-group: %s\nTry 'krv-group compare --help' for more information.\n", error.what());
  } catch (const tools::ToolError& error) {
    std::fprintf(stderr, "krv-group: %s\n", error.what());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "krv-group: internal error: %s\n", error.what());
  }
  return 2;
}

}  // namespace krv::group
