#include "compare_command.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "case_comparison.h"
#include "compare_options.h"
#include "common/argument_list.h"
#include "common/command_failures.h"
#include "common/json.h"
#include "common/option_value.h"
#include "common/output_file.h"
#include "host/case_source.h"
#include "host/csv_input_checks.h"
#include "host/input_stream.h"
#include "host/plugin_session.h"
#include "common/tool_error.h"
#include "limit_options.h"
#include "platform/file_system.h"
#include "host/export_call.h"
#include "worker_pool.h"

namespace krv::group {

namespace {

using host::Case;
using host::CaseLimits;
using host::CaseSource;
using host::CsvInputChecks;
using host::InputStream;
using host::KnownFields;

// A window of cases in flight ends at whichever comes first: enough cases
// that starting the workers costs little, or enough bytes of input (and of
// the first set's answers) to bound the memory the window holds.
constexpr size_t kWindowCases = 4096;
constexpr size_t kWindowBytes = size_t{8} << 20;
// Beyond this many, cases that are not grouped are only counted.
constexpr uint64_t kNotGroupedReports = 100;

using Options = CompareOptions;

void Prepare(const std::string& tables) {
  const host::PrepareReport report = host::PluginSession::Prepare(tables);
  if (!report.prepared()) throw tools::ToolError(report.Failure("krv-group", host::PrepareReport::NoReason::kLeaveOut));
}

// What one table set answered for a case: its response, or, for a response
// over a thread's share, the line that grouping writes in its place. Two
// refused answers are the same whatever their lengths: neither set's
// results can be seen.
struct Answer {
  std::string text;
  bool refused = false;
  uint64_t refusedLength = 0;  // known only in the pass that refused it

  bool SameAs(const Answer& other) const {
    if (refused || other.refused) return refused && other.refused;
    return text == other.text;
  }
};

Answer Group(const Case& c, host::ExportCall& buffer) {
  const host::ExportCall::Answer answer = buffer.Process(c.request.c_str());
  if (answer.refusedLength != 0) {
    return {host::ExportCall::RefusedResponse(answer.refusedLength, buffer.limit()), true, answer.refusedLength};
  }
  return {std::string(answer.response), false, 0};
}

// One case on its way through a pass.
struct Item {
  Case c;
  Answer before, after;
  std::string beforeExplanation, afterExplanation;
  bool explanationLeftOut = false;  // in this pass, as too large to hold
  uint64_t explanationLength = 0;   // of the explanation left out, when known
  std::vector<ResultChange> changes;
  bool differs = false;
  size_t inputBytes = 0;  // what the window holds of it before it is worked
  size_t heldBytes = 0;   // what its results add
  bool worked = false;
};

// The explanation of `item`'s case under the prepared set, whose response
// was `answer`; within the buffer's limit. An explanation too large to hold
// (always so when the response was) stands in an explain document that
// says so, with the response as compared.
std::string Explain(Item& item, const Answer& answer, host::ExportCall& buffer) {
  uint64_t length = 0;
  if (!answer.refused) {
    const host::ExportCall::Answer explained = buffer.Process(item.c.request.c_str());
    if (explained.refusedLength == 0) return std::string(explained.response);
    length = explained.refusedLength;
  }
  item.explanationLeftOut = true;
  item.explanationLength = length;
  const std::string reason = "the explanation " + (length != 0 ? "of " + std::to_string(length) + " bytes " : "") +
                             "is larger than the " + std::to_string(buffer.limit()) +
                             " bytes one thread may hold (--response-memory over --threads)";
  return R"({"Response":)" + answer.text + R"(,"Explained":false,"Reason":")" + reason + R"("})";
}

// Works every item that `fill` gives on the pool and hands the items to
// `take` in input order, with memory bounded whatever the cases and their
// answers: the window asks `fill` for more only while it holds fewer than
// kWindowCases items and kWindowBytes of their inputBytes, and the workers
// start no item beyond the first of the window once the results waiting to
// be taken hold `budget` bytes; the items not started are worked in the
// next round. So what waits stays within the budget plus one result per
// worker. `fill` and `take` run on the calling thread, `work` on any.
void WorkInOrder(WorkerPool& pool, uint64_t budget, const std::function<bool(Item*)>& fill,
                 const std::function<size_t(Item&, unsigned)>& work, const std::function<void(Item&)>& take) {
  std::deque<Item> window;
  size_t windowBytes = 0;
  bool ended = false;
  for (;;) {
    while (!ended && window.size() < kWindowCases && windowBytes < kWindowBytes) {
      Item item;
      if (!fill(&item)) {
        ended = true;
        break;
      }
      windowBytes += item.inputBytes;
      window.push_back(std::move(item));
    }
    if (window.empty()) return;
    uint64_t waiting = 0;
    for (const Item& item : window) waiting += item.heldBytes;
    std::atomic<uint64_t> held{waiting};
    pool.Run(window.size(), [&](size_t i, unsigned worker) {
      Item& item = window[i];
      if (item.worked || (i != 0 && held.load(std::memory_order_relaxed) >= budget)) return;
      item.heldBytes = work(item, worker);
      item.worked = true;
      held.fetch_add(item.heldBytes, std::memory_order_relaxed);
    });
    while (!window.empty() && window.front().worked) {
      take(window.front());
      windowBytes -= window.front().inputBytes;
      window.pop_front();
    }
  }
}

// A temporary file of records that may hold any bytes, each with a one-byte
// tag, read back in the order written; removed when closed.
class Spool {
 public:
  Spool() : file_(platform::OpenTemporaryFile()) {
    if (file_ == nullptr) throw tools::ToolError("cannot create a temporary file for the responses");
  }
  ~Spool() { std::fclose(file_); }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  void Write(char tag, std::string_view text) {
    const uint64_t size = text.size();
    if (std::fwrite(&size, sizeof size, 1, file_) != 1 || std::fputc(tag, file_) == EOF ||
        std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
      throw tools::ToolError("cannot write the temporary file of responses");
    }
  }
  void Write(const Answer& answer) { Write(answer.refused ? kRefused : kResponse, answer.text); }

  void Rewind() {
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
      throw tools::ToolError("cannot read back the temporary file of responses");
    }
  }
  // The next record; false at the end.
  bool Read(char* tag, std::string* text) {
    uint64_t size = 0;
    if (std::fread(&size, sizeof size, 1, file_) != 1) {
      if (std::ferror(file_)) Fail();
      return false;
    }
    const int read = std::fgetc(file_);
    text->resize(static_cast<size_t>(size));
    if (read == EOF || std::fread(text->data(), 1, text->size(), file_) != text->size()) Fail();
    *tag = static_cast<char>(read);
    return true;
  }
  bool Read(Answer* answer) {
    char tag = 0;
    if (!Read(&tag, &answer->text)) return false;
    answer->refused = tag == kRefused;
    return true;
  }
  // The next record, which must be there.
  std::string Take() {
    char tag = 0;
    std::string text;
    if (!Read(&tag, &text)) Fail();
    return text;
  }

 private:
  static constexpr char kResponse = '=';
  static constexpr char kRefused = '!';
  [[noreturn]] static void Fail() { throw tools::ToolError("cannot read back the temporary file of responses"); }

  std::FILE* file_;
};

bool IsJson(const std::string& text) {
  rapidjson::Document d;
  d.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  return !d.HasParseError();
}

std::string JsonRecord(const Item& d) {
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
  raw(d.before.text);
  w.Key("New");
  raw(d.after.text);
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

std::string CsvRecord(const Item& d) {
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

  void Add(const Item& d) {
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


// What compare says on standard error about single cases, by their labels.
class CaseReports {
 public:
  explicit CaseReports(size_t limit) : limit_(limit) {}

  // A case that grouping would not group, seen in the first pass.
  void NotGrouped(const Item& item) {
    if (++notGrouped_ > kNotGroupedReports) return;
    std::fprintf(stderr, "krv-group: %s: warning: %s; the case is not grouped under either set\n",
                 item.c.label.c_str(), item.c.notGrouped.c_str());
  }
  // Always reported, as in grouping: a refused response hides the case's results.
  void Refused(const Item& item, const Answer& answer, const std::string& tables) const {
    if (!answer.refused) return;
    std::fprintf(stderr,
                 "krv-group: %s: error: under %s the response of %llu bytes is larger than the %zu bytes one "
                 "thread may hold (--response-memory over --threads); it is compared as an error\n",
                 item.c.label.c_str(), tables.c_str(), static_cast<unsigned long long>(answer.refusedLength), limit_);
  }
  void ExplanationLeftOut(const Item& item, const std::string& tables) const {
    if (!item.explanationLeftOut) return;
    const std::string size =
        item.explanationLength != 0 ? " of " + std::to_string(item.explanationLength) + " bytes" : std::string();
    std::fprintf(stderr,
                 "krv-group: %s: warning: under %s the explanation%s is larger than the %zu bytes one thread may "
                 "hold (--response-memory over --threads); it is left out\n",
                 item.c.label.c_str(), tables.c_str(), size.c_str(), limit_);
  }
  void Close() const {
    if (notGrouped_ > kNotGroupedReports) {
      std::fprintf(stderr, "krv-group: warning: %llu more cases that are not grouped were not reported one by one\n",
                   static_cast<unsigned long long>(notGrouped_ - kNotGroupedReports));
    }
  }

 private:
  size_t limit_;
  uint64_t notGrouped_ = 0;
};

Answer TakeAnswer(Spool& spool) {
  Answer answer;
  if (!spool.Read(&answer)) throw tools::ToolError("cannot read back the temporary file of responses");
  return answer;
}

int Compare(const Options& o) {
  for (const std::string& input : o.inputs) InputStream::CheckReadable(input);
  tools::OutputFile output(o.output);
  std::optional<tools::OutputFile> summaryFile;
  if (!o.summary.empty()) summaryFile.emplace(o.summary);
  WorkerPool pool(o.limits.threads);
  const size_t limit = o.limits.ResponseLimit();
  const uint64_t waiting = o.limits.responseMemory;
  const CaseLimits caseLimits{o.limits.maxLine, o.limits.maxSpellRows};
  std::vector<host::ExportCall> buffers(
      pool.size(), host::ExportCall(&CS_Process, std::min(host::ExportCall::kDefaultCapacity, limit), limit));
  std::vector<host::ExportCall> explainBuffers;
  if (o.explain) {
    explainBuffers.assign(pool.size(), host::ExportCall(&CS_Explain, std::min(size_t{1} << 16, limit), limit));
  }
  CaseReports reports(limit);

  // The first set: every answer spooled, in input order.
  Prepare(o.before);
  Spool spool;
  // The second pass reads the same cases again.
  std::unique_ptr<CaseSource> again;
  {
    // What grouping says about the CSV inputs is said in this pass only.
    CsvInputChecks checks({o.delimiter, o.mode, o.csv ? host::SchemaInputFields(host::PluginSession::Schema()) : KnownFields{}},
                          [](const std::string& message) { std::fputs(message.c_str(), stderr); });
    CaseSource source(o.inputs, o.csv, std::move(checks), caseLimits);
    again = source.ReadAgain();
    WorkInOrder(
        pool, waiting,
        [&](Item* item) {
          if (!source.Next(&item->c)) return false;
          item->inputBytes = item->c.request.size();
          return true;
        },
        [&](Item& item, unsigned worker) -> size_t {
          if (!item.c.notGrouped.empty()) return 0;
          item.before = Group(item.c, buffers[worker]);
          return item.before.text.size();
        },
        [&](Item& item) {
          if (!item.c.notGrouped.empty()) reports.NotGrouped(item);
          reports.Refused(item, item.before, o.before);
          spool.Write(item.before);
        });
  }
  spool.Rewind();

  // The second set, compared case by case with the first. With --explain,
  // the differences wait in a spool of their own for the first set's
  // explanations.
  Prepare(o.after);
  Summary summary;
  std::optional<Spool> differences;
  if (o.explain) differences.emplace();
  if (o.csv) output.Write("Case,SpellId,Episode,Item,Old,New\n");
  {
    CaseSource& source = *again;
    WorkInOrder(
        pool, waiting,
        [&](Item* item) {
          if (!source.Next(&item->c)) return false;
          if (!spool.Read(&item->before)) throw tools::ToolError("the inputs changed while they were compared");
          item->inputBytes = item->c.request.size() + item->before.text.size();
          return true;
        },
        [&](Item& item, unsigned worker) -> size_t {
          if (!item.c.notGrouped.empty()) return 0;
          item.after = Group(item.c, buffers[worker]);
          if (item.before.SameAs(item.after)) {
            item.after.text = std::string();
            return 0;
          }
          item.differs = true;
          item.changes = CompareResponses(item.before.text, item.after.text);
          if (o.explain) item.afterExplanation = Explain(item, item.after, explainBuffers[worker]);
          return item.after.text.size() + item.afterExplanation.size();
        },
        [&](Item& item) {
          ++summary.cases;
          reports.Refused(item, item.after, o.after);
          reports.ExplanationLeftOut(item, o.after);
          if (!item.differs) return;
          summary.Add(item);
          if (differences) {
            differences->Write('.', item.c.label);
            differences->Write('.', item.c.request);
            differences->Write(item.before);
            differences->Write(item.after);
            differences->Write('.', item.afterExplanation);
          } else {
            output.Write(o.csv ? CsvRecord(item) : JsonRecord(item));
          }
        });
  }
  if (Answer more; spool.Read(&more)) throw tools::ToolError("the inputs changed while they were compared");

  // The differences explained under the first set, and written.
  if (differences && summary.changed != 0) {
    differences->Rewind();
    Prepare(o.before);
    WorkInOrder(
        pool, waiting,
        [&](Item* item) {
          char tag = 0;
          if (!differences->Read(&tag, &item->c.label)) return false;
          item->c.request = differences->Take();
          item->before = TakeAnswer(*differences);
          item->after = TakeAnswer(*differences);
          item->afterExplanation = differences->Take();
          item->inputBytes = item->c.label.size() + item->c.request.size() + item->before.text.size() +
                             item->after.text.size() + item->afterExplanation.size();
          return true;
        },
        [&](Item& item, unsigned worker) -> size_t {
          item.changes = CompareResponses(item.before.text, item.after.text);
          item.beforeExplanation = Explain(item, item.before, explainBuffers[worker]);
          return item.beforeExplanation.size();
        },
        [&](Item& item) {
          reports.ExplanationLeftOut(item, o.before);
          output.Write(JsonRecord(item));
        });
  }
  reports.Close();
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
  return tools::RunReportingFailures("krv-group", "krv-group compare --help", 2, [&] {
    const Options options = CompareOptions::Parse(argc, argv);
    if (options.help) {
      std::fputs(CompareOptions::Help().c_str(), stdout);
      return 0;
    }
    return Compare(options);
  });
}

}  // namespace krv::group
