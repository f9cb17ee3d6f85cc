#include "plugin/processor.h"

#include "plugin/request_reader.h"
#include "plugin/response_writer.h"

namespace krv {

namespace {

constexpr int32_t kMinimumCapacity = 256;

// Collects errors and warnings as the lines of the prepare message.
class MessageCollector final : public Diagnostics {
 public:
  explicit MessageCollector(std::string* text) : text_(text) {}
  void Report(Severity severity, std::string_view file, int64_t row, std::string_view message) override {
    if (severity == Severity::kNotice) return;
    text_->append(severity == Severity::kError ? "error: " : "warning: ");
    if (!file.empty()) {
      text_->append(file);
      if (row > 0) text_->append(" row ").append(std::to_string(row));
      text_->append(": ");
    }
    text_->append(message).append("\n");
  }
  bool WantsNotices() const override { return false; }

 private:
  std::string* text_;
};

}  // namespace

Processor::Processor() = default;
Processor::~Processor() = default;

Processor& Processor::Instance() {
  // Constructed on first use (thread-safe), destroyed when the library is
  // unloaded or the process ends.
  static Processor processor;
  return processor;
}

void Processor::Unprepare() {
  modes_.clear();
  apcMode_.Reset();
  nacMode_.Reset();
}

bool Processor::Prepare(const char* directory) {
  try {
    return PrepareUnguarded(directory);
  } catch (...) {
    Unprepare();
    try {
      lastPrepareMessage_ = "error: the preparation ran out of resources\n";
    } catch (...) {
    }
    return false;
  }
}

bool Processor::PrepareUnguarded(const char* directory) {
  lastPrepareMessage_.clear();
  if (directory == nullptr) {
    lastPrepareMessage_ = "error: no table directory given\n";
    return false;
  }
  const std::string path(directory);
  MessageCollector collector(&lastPrepareMessage_);
  if (!referenceData_.Load(path, &collector)) {
    // The modes still point into tables the load emptied: unregister them.
    Unprepare();
    return false;
  }
  modes_.try_emplace(nacMode_.GetName(), &nacMode_);
  modes_.try_emplace(apcMode_.GetName(), &apcMode_);
  bool ok = true;
  for (auto& [name, mode] : modes_) ok = mode->Prepare(referenceData_, &collector) && ok;
  return ok;
}

uint32_t Processor::Process(int32_t, const char* request, char* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity < kMinimumCapacity) return 0;
  BufferSink sink(buffer, static_cast<uint32_t>(capacity));
  Spell spell;
  Request parsed;
  ResponseContext context;
  context.request = &parsed;
  try {
    if (!ReadRequest(request, &parsed, &spell)) {
      WriteEmptyResponse(&sink);
      return sink.count();
    }
    auto mode = modes_.find(parsed.group);
    if (mode != modes_.end()) {
      context.outputSpellFields = &mode->second->GetOutputSpellFields();
      context.outputEpisodeFields = &mode->second->GetOutputEpisodeFields();
      context.grouped = mode->second->Group(spell);
      if (!context.grouped) {
        spell.AddError(ErrorRecord::FreeText("PLUGIN", "Internal grouping processor error"));
      }
    } else {
      spell.AddError(ErrorRecord::FreeText("PLUGIN", "Unknown grouping method, please use APC/NAC"));
    }
    WriteResponse(spell, context, &sink);
    return sink.count();
  } catch (...) {
  }
  // Grouping or writing failed (for example out of memory): answer as a
  // grouping that returned false, from the first byte.
  try {
    sink.Restart();
    context.grouped = false;
    spell.AddError(ErrorRecord::FreeText("PLUGIN", "Internal grouping processor error"));
    WriteResponse(spell, context, &sink);
    return sink.count();
  } catch (...) {
  }
  // Last resort, needing no memory at all: "{}".
  sink.Restart();
  sink.Put('{');
  sink.Put('}');
  sink.Flush();
  return sink.count();
}

uint32_t Processor::GetSchema(char* buffer, int32_t capacity) {
  try {
    // A null buffer or no capacity asks for the size only.
    if (buffer == nullptr || capacity <= 0) {
      BufferSink counter(nullptr, 0);
      WriteSchema(modes_, &counter);
      return counter.count();
    }
    BufferSink sink(buffer, static_cast<uint32_t>(capacity));
    WriteSchema(modes_, &sink);
    return sink.count();
  } catch (...) {
    return 0;
  }
}

}  // namespace krv
