#include "jsonl_runner.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "input_stream.h"
#include "common/output_file.h"
#include "progress_meter.h"
#include "response_buffer.h"
#include "batch_pipeline.h"

namespace krv::group {

namespace {

// A batch ends at whichever limit comes first: enough requests that handing
// a batch from stage to stage costs little, few enough that the pipeline
// fills quickly; or enough bytes to bound the memory that the batches in
// flight hold.
constexpr size_t kBatchRequests = 1024;
constexpr size_t kBatchBytes = size_t{8} << 20;
// Beyond this many, malformed lines are only counted in the summary.
constexpr uint64_t kMalformedReports = 100;

bool IsBlank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

void StripCarriageReturn(std::string* line) {
  if (!line->empty() && line->back() == '\r') line->pop_back();
}

// The totals for the progress line, known only when every input is a regular
// file; the request lines are then counted in a first pass.
ProgressMeter::Totals CountTotals(const std::vector<std::string>& inputs, size_t maxLine) {
  ProgressMeter::Totals totals{0, 0};
  std::string line;
  bool tooLong = false;
  for (const std::string& path : inputs) {
    InputStream input(path);
    if (!input.size()) return {};
    *totals.bytes += *input.size();
    while (input.ReadLine(&line, maxLine, &tooLong)) {
      if (tooLong || !IsBlank(line)) ++*totals.cases;
    }
  }
  return totals;
}

}  // namespace

// Walks the inputs in order, one open at a time.
struct JsonlRunner::Reader {
  Reader(const std::vector<std::string>& inputPaths, const std::vector<std::string>& inputNames)
      : paths(inputPaths), names(inputNames) {}

  const std::vector<std::string>& paths;
  // The inputs' names for messages, alive for the whole run, because a batch
  // outlives the input that its first lines came from.
  const std::vector<std::string>& names;
  size_t nextPath = 0;
  std::unique_ptr<InputStream> input;
  uint64_t line = 0;
  uint64_t bytesBefore = 0;  // bytes of the inputs already closed

  // The next non-blank line with its number; false when all inputs are read.
  // A line longer than `limit` comes back empty with *tooLong set.
  bool Next(std::string* text, uint64_t* number, size_t limit, bool* tooLong) {
    for (;;) {
      if (!input) {
        if (nextPath == paths.size()) return false;
        input = std::make_unique<InputStream>(paths[nextPath++]);
        line = 0;
      }
      if (!input->ReadLine(text, limit, tooLong)) {
        bytesBefore += input->position();
        input.reset();
        continue;
      }
      ++line;
      StripCarriageReturn(text);
      if (!*tooLong && IsBlank(*text)) continue;
      *number = line;
      return true;
    }
  }
  const std::string& name() const { return names[nextPath - 1]; }
  uint64_t bytesRead() const { return bytesBefore + (input ? input->position() : 0); }
};

JsonlRunner::JsonlRunner(BatchPipeline& pipeline, Settings settings) : pipeline_(pipeline), settings_(settings) {}

void JsonlRunner::Group(Request& request, ResponseBuffer& buffer, Summary& summary) const {
  request.refusedLength = 0;
  if (request.tooLong) {
    request.response = "{}\n";
    summary.AddMalformed();
    return;
  }
  const ResponseBuffer::Answer answer = buffer.Process(request.text.c_str());
  if (answer.refusedLength != 0) {
    request.refusedLength = answer.refusedLength;
    request.response = ResponseBuffer::RefusedResponse(answer.refusedLength, buffer.limit());
    request.response += '\n';
    summary.AddRefused(ResponseBuffer::kRefusedField, ResponseBuffer::kRefusedMessage);
    return;
  }
  summary.AddResponse(answer.response);
  request.response.assign(answer.response);
  request.response += '\n';
}

Summary JsonlRunner::Run(const std::vector<std::string>& inputs, tools::OutputFile& output) {
  const std::vector<std::string> standardInput{"-"};
  const std::vector<std::string>& paths = inputs.empty() ? standardInput : inputs;

  ProgressMeter progress(settings_.progress,
                         settings_.progress ? CountTotals(paths, settings_.maxLine) : ProgressMeter::Totals{});
  std::vector<ResponseBuffer> buffers(pipeline_.workers(),
                                      ResponseBuffer(settings_.bufferCapacity, settings_.responseLimit));
  std::vector<Summary> summaries(pipeline_.workers());
  std::vector<std::string> names;
  for (const std::string& path : paths) names.push_back(path == "-" ? "<stdin>" : path);
  Reader reader(paths, names);
  std::vector<Batch> batches(pipeline_.slots());
  uint64_t casesWritten = 0;

  BatchPipeline::Stages stages;
  stages.read = [&](size_t slot) { return ReadBatch(reader, &batches[slot]); };
  stages.work = [&](size_t slot, size_t index, unsigned worker) {
    Group(batches[slot].requests[index], buffers[worker], summaries[worker]);
  };
  stages.write = [&](size_t slot, size_t count) {
    const Batch& batch = batches[slot];
    for (size_t i = 0; i < count; ++i) {
      const Request& request = batch.requests[i];
      if (request.refusedLength != 0) ReportRefused(request, progress);
      if (request.response == "{}\n") ReportMalformed(request, progress);
      output.Write(request.response);
    }
    casesWritten += count;
    progress.Update(casesWritten, batch.bytesRead);
  };
  pipeline_.Run(stages);
  progress.Clear();

  Summary total;
  for (const Summary& summary : summaries) total.Merge(summary);
  if (malformedReported_ > kMalformedReports) {
    std::fprintf(stderr, "krv-group: warning: %llu more malformed lines were not reported one by one\n",
                 static_cast<unsigned long long>(malformedReported_ - kMalformedReports));
  }
  return total;
}

size_t JsonlRunner::ReadBatch(Reader& reader, Batch* batch) const {
  size_t count = 0;
  size_t bytes = 0;
  std::string text;
  uint64_t line = 0;
  bool tooLong = false;
  std::vector<Request>& requests = batch->requests;
  while (count < kBatchRequests && bytes < kBatchBytes && reader.Next(&text, &line, settings_.maxLine, &tooLong)) {
    if (count == requests.size()) requests.emplace_back();
    Request& request = requests[count++];
    request.text.swap(text);
    request.tooLong = tooLong;
    request.source = &reader.name();
    request.line = line;
    bytes += request.text.size();
  }
  batch->bytesRead = reader.bytesRead();
  return count;
}

void JsonlRunner::ReportMalformed(const Request& request, ProgressMeter& progress) {
  if (++malformedReported_ > kMalformedReports) return;
  if (request.tooLong) {
    progress.Print("krv-group: %s:%llu: warning: the line is longer than %zu bytes (--max-line); it is skipped and "
                 "answered with {}\n",
                 request.source->c_str(), static_cast<unsigned long long>(request.line), settings_.maxLine);
    return;
  }
  progress.Print("krv-group: %s:%llu: warning: not a valid grouping request, answered with {}\n",
               request.source->c_str(), static_cast<unsigned long long>(request.line));
}

void JsonlRunner::ReportRefused(const Request& request, ProgressMeter& progress) const {
  // Always reported: a refused response is a case without results.
  progress.Print(
               "krv-group: %s:%llu: error: the response of %llu bytes is larger than the %zu bytes one thread may "
               "hold (--response-memory over --threads); the line is answered with an error\n",
               request.source->c_str(), static_cast<unsigned long long>(request.line),
               static_cast<unsigned long long>(request.refusedLength), settings_.responseLimit);
}

}  // namespace krv::group
