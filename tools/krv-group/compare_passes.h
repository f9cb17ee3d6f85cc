#ifndef KRV_TOOLS_KRV_GROUP_COMPARE_PASSES_H_
#define KRV_TOOLS_KRV_GROUP_COMPARE_PASSES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "case_pipeline.h"
#include "case_reports.h"
#include "host/case_source.h"
#include "host/export_call.h"
#include "response_spool.h"

namespace krv::group {

class CompareSummary;

// The passes of compare over the same inputs. The first groups every case
// with the old table set and spools the answers; the second groups every
// case with the new set, compares it with the spooled answer and hands on
// the cases that differ; with explanations (or coverage, the rows they
// name), a third explains those under
// the old set (the differences wait in a spool of their own meanwhile).
// Each pass prepares its set through the plug-in, which is one per process:
// the passes run one after the other on the thread that calls them, each
// on the threads of its pipeline. Every failure throws tools::ToolError.
class ComparePasses {
 public:
  struct Settings {
    std::vector<std::string> inputs;  // files, read once per pass
    bool csv = false;                 // the inputs are CSV, and so is the report
    std::string mode;                 // of CSV spells without a Group cell
    char delimiter = ',';
    bool explain = false;  // the differences with both sets' explanations
    bool coverage = false;  // the differences with both sets' rows that gave the service lines
    host::CaseLimits caseLimits;
    unsigned threads = 1;
    size_t responseLimit = SIZE_MAX;  // one thread's share of the response memory
    uint64_t waiting = UINT64_MAX;    // what the answers waiting to be compared may hold
  };
  // Where the report's records go, in input order.
  using Write = std::function<void(std::string_view record)>;

  explicit ComparePasses(Settings settings);

  // The first pass, under `tables`. What grouping says about the CSV
  // inputs is said here only.
  void GroupFirst(const std::string& tables);
  // The second pass, under `tables`: every case counted in `summary`, and
  // without explanations each difference written as its record (after the
  // CSV report's header).
  void CompareSecond(const std::string& tables, CompareSummary& summary, const Write& write);
  // The third pass, with explanations or coverage, under the first pass's `tables`:
  // each difference explained and written as its record. Nothing to do
  // when no case differs.
  void ExplainDifferences(const std::string& tables, const Write& write);
  // The closing remarks on standard error.
  void Close() const { reports_.Close(); }

 private:
  static void Prepare(const std::string& tables);
  // The explanation of `item`'s case, whose answer was `answer`, by
  // `worker`, into `*text` and the item's left-out flags.
  // With coverage, the rows it names go into `*rows`; the explanation
  // itself is kept only when the report shows it.
  void Explain(ComparedCase& item, const TableSetAnswer& answer, unsigned worker, std::string* text,
               std::string* rows);
  bool explains() const { return settings_.explain || settings_.coverage; }

  Settings settings_;
  CasePipeline pipeline_;
  std::vector<host::ExportCall> buffers_;         // one per worker
  std::vector<host::ExportCall> explainBuffers_;  // one per worker, with explanations
  CaseReports reports_;
  std::optional<ResponseSpool> answers_;      // the first pass's
  std::optional<ResponseSpool> differences_;  // with explanations, the second pass's
  // The first pass's inputs read again, saying nothing about them.
  std::unique_ptr<host::CaseSource> again_;
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_COMPARE_PASSES_H_
