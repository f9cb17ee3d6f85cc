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
#include "response_buffer.h"
#include "batch_pipeline.h"
#include "host/input_stream.h"

namespace krv::group {

namespace {

// A batch ends at whichever limit comes first: enough requests that handing
// a batch from stage to stage costs little, few enough that the pipeline
// fills quickly; or enough bytes to bound the memory that the batches in
// flight hold.
constexpr size_t kBatchRequests = 1024;
constexpr size_t kBatchBytes = size_t{8} << 20;
// Bytes asked of the input at once.
constexpr size_t kReadSize = size_t{64} << 10;
// Beyond this many, malformed lines are only counted in the summary.
constexpr uint64_t kMalformedReports = 100;

bool IsBlank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

// The totals for the progress line, known only when every input is a regular
// file; the request lines are then counted in a first pass.
ProgressMeter::Totals CountTotals(const std::vector<std::string>& inputs, size_t maxLine) {
  ProgressMeter::Totals totals{0, 0};
  std::string line;
  bool tooLong = false;
  for (const std::string& path : inputs) {
    host::InputStream input(path);
    if (!input.size()) return {};
    *totals.bytes += *input.size();
    while (input.ReadLine(&line, maxLine, &tooLong)) {
      if (tooLong || !IsBlank(line)) ++*totals.cases;
    }
  }
  return totals;
}

}  // namespace

// Walks the inputs in order, one open at a time, and cuts them into lines
// inside each batch's own block of bytes: read() writes straight into the
// block, the line feeds are found there and replaced by the NUL that ends
// each request, so a line is never copied on its way to the plug-in. Only
// the unfinished line at the end of a batch moves to the next one.
struct JsonlRunner::Reader {
  Reader(const std::vector<std::string>& inputPaths, const std::vector<std::string>& inputNames, size_t maxLine)
      : paths(inputPaths), names(inputNames), limit(maxLine) {}

  const std::vector<std::string>& paths;
  // The inputs' names for messages, alive for the whole run, because a batch
  // outlives the input that its first lines came from.
  const std::vector<std::string>& names;
  size_t limit;  // longer lines are not kept
  size_t nextPath = 0;
  std::unique_ptr<host::InputStream> input;
  uint64_t line = 0;
  uint64_t bytesBefore = 0;  // bytes of the inputs already closed
  std::string carry;         // the start of the current input's next line

  const std::string& name() const { return names[nextPath - 1]; }
  uint64_t bytesRead() const { return bytesBefore + (input ? input->position() : 0); }

  // Opens the next input; false when there is none.
  bool Open() {
    if (nextPath == paths.size()) return false;
    input = std::make_unique<host::InputStream>(paths[nextPath++]);
    line = 0;
    return true;
  }
  void Close() {
    bytesBefore += input->position();
    input.reset();
  }
};

// A batch's bytes, grown without initialising what read() overwrites.
void JsonlRunner::Block::Reserve(size_t wanted) {
  if (wanted <= capacity) return;
  const size_t grown = std::max(wanted, capacity * 2);
  std::unique_ptr<char[]> larger = std::make_unique_for_overwrite<char[]>(grown);
  if (size != 0) std::memcpy(larger.get(), bytes.get(), size);
  bytes = std::move(larger);
  capacity = grown;
}

JsonlRunner::JsonlRunner(BatchPipeline& pipeline, Settings settings) : pipeline_(pipeline), settings_(settings) {}

void JsonlRunner::Block::Append(std::string_view text) {
  Reserve(size + text.size());
  std::memcpy(bytes.get() + size, text.data(), text.size());
  size += text.size();
}

void JsonlRunner::Group(const char* text, Request& request, Block& out, ResponseBuffer& buffer,
                        Summary& summary) const {
  request.refusedLength = 0;
  request.malformed = false;
  request.responseOffset = out.size;
  if (request.tooLong) {
    out.Append("{}\n");
    request.malformed = true;
    summary.AddMalformed();
  } else {
    const ResponseBuffer::Answer answer = buffer.ProcessInto(text, [&out](size_t capacity) {
      out.Reserve(out.size + capacity);
      return out.bytes.get() + out.size;
    });
    if (answer.refusedLength != 0) {
      request.refusedLength = answer.refusedLength;
      out.Append(ResponseBuffer::RefusedResponse(answer.refusedLength, buffer.limit()));
      out.Append("\n");
      summary.AddRefused(ResponseBuffer::kRefusedField, ResponseBuffer::kRefusedMessage);
    } else {
      summary.AddResponse(answer.response);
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
  std::vector<ResponseBuffer> buffers(pipeline_.workers(),
                                      ResponseBuffer(settings_.bufferCapacity, settings_.responseLimit));
  std::vector<Summary> summaries(pipeline_.workers());
  std::vector<std::string> names;
  for (const std::string& path : paths) names.push_back(path == "-" ? "<stdin>" : path);
  Reader reader(paths, names, settings_.maxLine);
  std::vector<Batch> batches(pipeline_.slots());
  for (Batch& batch : batches) batch.responses.resize(pipeline_.workers());
  uint64_t casesWritten = 0;

  BatchPipeline::Stages stages;
  stages.read = [&](size_t slot) { return ReadBatch(reader, &batches[slot]); };
  stages.work = [&](size_t slot, size_t index, unsigned worker) {
    Batch& batch = batches[slot];
    Request& request = batch.requests[index];
    request.worker = worker;
    Group(batch.block.bytes.get() + request.offset, request, batch.responses[worker], buffers[worker],
          summaries[worker]);
  };
  stages.write = [&](size_t slot, size_t count) {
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

JsonlRunner::LineEnd JsonlRunner::NextLine(Reader& reader, Block& block, size_t from) {
  size_t scanned = from;
  bool tooLong = false;
  for (;;) {
    const char* begin = block.bytes.get();
    const void* feed = scanned < block.size ? std::memchr(begin + scanned, '\n', block.size - scanned) : nullptr;
    if (feed != nullptr) {
      const size_t end = static_cast<size_t>(static_cast<const char*>(feed) - begin);
      return {tooLong || end - from > reader.limit ? LineEnd::kTooLong : LineEnd::kLine, end, end + 1};
    }
    if (!tooLong && block.size - from > reader.limit) tooLong = true;
    // An overlong line is read to its end but not kept.
    if (tooLong) block.size = from;
    scanned = block.size;
    // One byte more than is read, for the NUL after a last line without
    // its line feed.
    block.Reserve(block.size + kReadSize + 1);
    const size_t got = reader.input->Read(block.bytes.get() + block.size, kReadSize);
    if (got == 0) {
      if (tooLong) return {LineEnd::kTooLong, from, from};
      if (block.size == from) return {LineEnd::kEnd, from, from};
      block.size += 1;  // the place of the missing line feed
      return {LineEnd::kLine, block.size - 1, block.size};
    }
    block.size += got;
  }
}

size_t JsonlRunner::ReadBatch(Reader& reader, Batch* batch) const {
  Block& block = batch->block;
  block.size = 0;
  block.Reserve(reader.carry.size() + kReadSize + 1);
  std::memcpy(block.bytes.get(), reader.carry.data(), reader.carry.size());
  block.size = reader.carry.size();
  reader.carry.clear();
  // The slot's batch was written, so its responses are no longer needed.
  for (Block& responses : batch->responses) responses.size = 0;

  size_t count = 0;
  size_t next = 0;  // where the next line starts in the block
  while (count < kBatchRequests && next < kBatchBytes) {
    if (!reader.input && !reader.Open()) break;
    const LineEnd line = NextLine(reader, block, next);
    if (line.kind == LineEnd::kEnd) {
      reader.Close();
      continue;
    }
    ++reader.line;
    size_t length = line.end - next;
    char* text = block.bytes.get() + next;
    if (line.kind == LineEnd::kLine) {
      if (length != 0 && text[length - 1] == '\r') --length;
      if (std::string_view(text, length).find_first_not_of(" \t\r\n") == std::string_view::npos) {
        next = line.after;  // blank: no request
        continue;
      }
      // The request ends where its line feed (or carriage return) was.
      text[length] = '\0';
    }
    std::vector<Request>& requests = batch->requests;
    if (count == requests.size()) requests.emplace_back();
    Request& request = requests[count++];
    request.offset = next;
    request.tooLong = line.kind == LineEnd::kTooLong;
    request.source = &reader.name();
    request.line = reader.line;
    next = line.after;
  }
  // What was read past the batch's last line begins the next batch.
  reader.carry.assign(block.bytes.get() + next, block.size - next);
  block.size = next;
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
