#include "jsonl_runner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <cstdio>
#include <memory>
#include <optional>

#include "common/output_file.h"
#include "progress_meter.h"
#include "host/export_call.h"
#include "host/ordered_executor.h"
#include "host/input_stream.h"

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

// The totals for the progress line, known only when every input is a regular
// file; the request lines are then counted in a first pass, as the run
// reads them.
ProgressMeter::Totals CountTotals(const std::vector<std::string>& inputs, size_t maxLine) {
  ProgressMeter::Totals totals{0, 0};
  for (const std::string& path : inputs) {
    host::InputStream input(path);
    if (!input.size()) return {};
    *totals.bytes += *input.size();
  }
  host::JsonLinesReader reader(inputs, maxLine);
  host::ByteBlock block;
  host::JsonLinesReader::Line line;
  reader.Begin(block);
  while (reader.Next(block, &line)) {
    ++*totals.cases;
    if (reader.used() >= kBatchBytes) {
      reader.End(block);
      reader.Begin(block);
    }
  }
  return totals;
}

}  // namespace

JsonlRunner::JsonlRunner(host::OrderedExecutor& executor, Settings settings)
    : executor_(executor), settings_(settings) {}

void JsonlRunner::Group(const char* text, Request& request, Block& out, host::ExportCall& buffer,
                        Summary& summary) const {
  request.refusedLength = 0;
  request.malformed = false;
  request.responseOffset = out.size;
  if (request.tooLong) {
    out.Append("{}\n");
    request.malformed = true;
    summary.AddMalformed();
  } else {
    const host::ExportCall::Answer answer = buffer.ProcessInto(text, [&out](size_t capacity) {
      out.Reserve(out.size + capacity);
      return out.bytes.get() + out.size;
    });
    if (answer.refusedLength != 0) {
      request.refusedLength = answer.refusedLength;
      out.Append(host::ExportCall::RefusedResponse(answer.refusedLength, buffer.limit()));
      out.Append("\n");
      summary.AddRefused(host::ExportCall::kRefusedField, host::ExportCall::kRefusedMessage);
    } else {
      if (settings_.summarize) summary.AddResponse(answer.response);
      request.malformed = answer.response == "{}";
      // The line feed takes the place of the NUL that ended the response.
      out.bytes[out.size + answer.response.size()] = '\n';
      out.size += answer.response.size() + 1;
    }
  }
  request.responseLength = out.size - request.responseOffset;
}

Summary JsonlRunner::Run(const std::vector<std::string>& inputs, tools::OutputFile& output) {
  const std::vector<std::string> standardInput{"-"};
  const std::vector<std::string>& paths = inputs.empty() ? standardInput : inputs;

  ProgressMeter progress(settings_.progress,
                         settings_.progress ? CountTotals(paths, settings_.maxLine) : ProgressMeter::Totals{});
  std::vector<host::ExportCall> buffers(
      executor_.workers(), host::ExportCall(&CS_Process, settings_.bufferCapacity, settings_.responseLimit));
  std::vector<Summary> summaries(executor_.workers());
  host::JsonLinesReader reader(paths, settings_.maxLine);
  std::vector<Batch> batches(executor_.slots());
  for (Batch& batch : batches) batch.responses.resize(executor_.workers());
  uint64_t casesWritten = 0;

  host::OrderedExecutor::Stages stages;
  stages.read = [&](size_t slot) { return ReadBatch(reader, &batches[slot]); };
  stages.work = [&](size_t slot, size_t index, unsigned worker) {
    Batch& batch = batches[slot];
    Request& request = batch.requests[index];
    request.worker = worker;
    Group(batch.block.bytes.get() + request.offset, request, batch.responses[worker], buffers[worker],
          summaries[worker]);
    return uint64_t{0};
  };
  // Without a budget every batch comes whole: first is 0.
  stages.write = [&](size_t slot, size_t, size_t count) {
    const Batch& batch = batches[slot];
    // Responses that lie one after the other go to the output in one call.
    const char* run = nullptr;
    size_t runLength = 0;
    for (size_t i = 0; i < count; ++i) {
      const Request& request = batch.requests[i];
      if (request.refusedLength != 0) ReportRefused(request, progress);
      if (request.malformed) ReportMalformed(request, progress);
      const char* response = batch.responses[request.worker].bytes.get() + request.responseOffset;
      if (run != nullptr && run + runLength == response) {
        runLength += request.responseLength;
        continue;
      }
      if (run != nullptr) output.Write({run, runLength});
      run = response;
      runLength = request.responseLength;
    }
    if (run != nullptr) output.Write({run, runLength});
    casesWritten += count;
    progress.Update(casesWritten, batch.bytesRead);
  };
  executor_.Run(stages);
  progress.Clear();

  Summary total;
  for (const Summary& summary : summaries) total.Merge(summary);
  if (malformedReported_ > kMalformedReports) {
    std::fprintf(stderr, "krv-group: warning: %llu more malformed lines were not reported one by one\n",
                 static_cast<unsigned long long>(malformedReported_ - kMalformedReports));
  }
  return total;
}

size_t JsonlRunner::ReadBatch(host::JsonLinesReader& reader, Batch* batch) const {
  reader.Begin(batch->block);
  // The slot's batch was written, so its responses are no longer needed.
  for (Block& responses : batch->responses) responses.size = 0;

  size_t count = 0;
  host::JsonLinesReader::Line line;
  while (count < kBatchRequests && reader.used() < kBatchBytes && reader.Next(batch->block, &line)) {
    std::vector<Request>& requests = batch->requests;
    if (count == requests.size()) requests.emplace_back();
    Request& request = requests[count++];
    request.offset = line.offset;
    request.tooLong = line.tooLong;
    request.source = line.source;
    request.line = line.number;
  }
  reader.End(batch->block);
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
