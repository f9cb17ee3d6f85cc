#ifndef KRV_TOOLS_KRV_GROUP_JSONL_RUNNER_H_
#define KRV_TOOLS_KRV_GROUP_JSONL_RUNNER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/byte_block.h"
#include "host/json_lines_reader.h"
#include "summary.h"

namespace krv::tools {
class OutputFile;
}  // namespace krv::tools

namespace krv::host {
class ExportCall;
class OrderedExecutor;
}  // namespace krv::host

namespace krv::group {

class ProgressMeter;

// Groups JSON Lines: every non-blank input line is one request and gets
// exactly one response line, in input order, whatever the line holds. Lines
// are read in batches while the executor's workers group the batches read
// before and its writer writes the batches grouped before, so memory stays
// bounded for inputs of any size and the output is the same on any number
// of threads. The plug-in must be prepared.
class JsonlRunner {
 public:
  struct Settings {
    size_t bufferCapacity;  // first size of each worker's response buffer
    bool progress;          // draw the progress line on standard error
    size_t responseLimit = SIZE_MAX;  // the most one worker's buffer may grow to
    size_t maxLine = SIZE_MAX;        // longer lines are skipped and answered "{}"
    // Whether the responses are counted for the summary. Without a summary
    // to show or write, the scan of every response is work for nobody; the
    // Summary that Run returns then counts only malformed and refused lines.
    bool summarize = true;
  };

  // `executor` (without a budget, so that batches come whole) must outlive
  // the runner.
  JsonlRunner(host::OrderedExecutor& executor, Settings settings);

  // Reads `inputs` in order ("-" is standard input) and writes the responses
  // to `output`. A line answered with "{}" is reported on standard error with
  // its file and line number, and so are a line longer than `maxLine` (read
  // to its end but not kept, answered "{}") and a line whose response would
  // exceed `responseLimit` (answered with host::ExportCall::RefusedResponse);
  // the run goes on after either. Throws tools::ToolError when an input or the output
  // fails; what was written by then is left to the caller to discard.
  Summary Run(const std::vector<std::string>& inputs, tools::OutputFile& output);

 private:
  struct Request {
    size_t offset = 0;  // of its NUL-terminated text in the batch's block
    // Its response line, line feed included, in the batch's output block of
    // the worker that grouped it.
    unsigned worker = 0;
    size_t responseOffset = 0;
    size_t responseLength = 0;
    const std::string* source = nullptr;
    uint64_t line = 0;
    bool tooLong = false;
    bool malformed = false;  // answered "{}"
    uint64_t refusedLength = 0;
  };
  using Block = host::ByteBlock;
  struct Batch {
    Block block;                    // the requests' lines, cut in place by the reader
    std::vector<Request> requests;  // the first `count` of the batch, reused
    // One per worker: the plug-in writes each response straight into the
    // block of the worker that groups it, where the writer takes it from,
    // so a response is copied only once more, into the output. A worker
    // claims consecutive requests, so its responses lie in input order and
    // the writer passes runs of them to the output at once.
    std::vector<Block> responses;
    uint64_t bytesRead = 0;  // of all inputs, after the batch
  };

  // Fills *batch from `reader`; returns how many requests were read.
  size_t ReadBatch(host::JsonLinesReader& reader, Batch* batch) const;
  void Group(const char* text, Request& request, Block& out, host::ExportCall& buffer, Summary& summary) const;
  void ReportMalformed(const Request& request, ProgressMeter& progress);
  void ReportRefused(const Request& request, ProgressMeter& progress) const;

  host::OrderedExecutor& executor_;
  Settings settings_;
  uint64_t malformedReported_ = 0;  // used by the writer only
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_JSONL_RUNNER_H_
