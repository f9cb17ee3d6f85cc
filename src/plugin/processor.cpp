#include "plugin/processor.h"

#include <string_view>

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

// The answer to a request that failed before it was read whole, written
// without memory when even the error answer cannot be composed.
constexpr std::string_view kInternalErrorWithoutEpisodes =
    R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Internal grouping processor error",)"
    R"("Value":"","Index":"","Section":"episode"}],"Episodes":[]})";

constexpr char kOutOfResources[] = "error: the preparation ran out of resources\n";

}  // namespace

Processor::Processor()
    : unprepared_(std::make_unique<const PreparedSet>()), published_(unprepared_.get()), message_("") {}
Processor::~Processor() = default;

Processor& Processor::Instance() {
  // Constructed on first use (thread-safe), destroyed when the library is
  // unloaded or the process ends.
  static Processor processor;
  return processor;
}

void Processor::Publish(std::unique_ptr<const PreparedSet> set) noexcept {
  published_.Publish(set != nullptr ? set.get() : unprepared_.get());
  // No call reads the set that was published before: it can go.
  prepared_ = std::move(set);
}

void Processor::PublishMessage(std::string text) noexcept {
  std::unique_ptr<const std::string> next;
  try {
    next = std::make_unique<const std::string>(std::move(text));
  } catch (...) {
  }
  message_.store(next != nullptr ? next->c_str() : kOutOfResources, std::memory_order_release);
  // A reader may still hold the text just replaced: it is kept until the
  // next publication.
  messageBefore_ = std::move(messageNow_);
  messageNow_ = std::move(next);
}

bool Processor::Prepare(const char* directory) {
  std::unique_lock<std::mutex> lock(prepareMutex_, std::defer_lock);
  try {
    lock.lock();
  } catch (...) {
    return false;  // no reload could start; nothing changed
  }
  std::string message;
  bool prepared = false;
  try {
    prepared = PrepareLocked(directory, &message);
  } catch (...) {
    Publish(nullptr);
    message.clear();
    try {
      message = kOutOfResources;
    } catch (...) {
    }
    prepared = false;
  }
  PublishMessage(std::move(message));
  return prepared;
}

bool Processor::PrepareLocked(const char* directory, std::string* message) {
  if (directory == nullptr) {
    // Nothing is loaded and the published set stays as it is.
    *message = "error: no table directory given\n";
    return false;
  }
  MessageCollector collector(message);
  bool prepared = false;
  // A failed load (a null set) leaves the processor unprepared; otherwise the
  // new set is published, even when a mode's preparation failed (that mode
  // stays routed).
  Publish(PreparedSet::Build(directory, &carriedFields_, &collector, &prepared));
  return prepared;
}

uint32_t Processor::Process(int32_t, const char* request, char* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity < kMinimumCapacity) return 0;
  BufferSink sink(buffer, static_cast<uint32_t>(capacity));
  // Taken first, so that the modes and field lists the context points to
  // outlive every use below, the fallback answers included.
  const PublishedSet::Reader set = CurrentSet();
  Spell spell;
  Request parsed;
  ResponseContext context;
  context.request = &parsed;
  bool readWhole = false;
  try {
    if (!ReadRequest(request, &parsed, &spell)) {
      WriteEmptyResponse(&sink);
      return sink.count();
    }
    readWhole = true;
    const IModeProcessor* mode = set->FindMode(parsed.group);
    if (mode != nullptr) {
      context.outputSpellFields = &mode->GetOutputSpellFields();
      context.outputEpisodeFields = &mode->GetOutputEpisodeFields();
      context.grouped = mode->Group(spell);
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
  // Grouping or writing failed (out of memory, or a response longer than its
  // 32-bit count can say): answer as a grouping that returned false, from the
  // first byte.
  try {
    sink.Restart();
    context.grouped = false;
    if (!readWhole) {
      // Reading stopped part way: the episodes read so far are not the
      // request's, so none is listed (and their memory is given back).
      spell.episodes.clear();
      spell.errors.clear();
      spell.resultRecord = &spell;
      spell.success = false;
    }
    spell.AddError(ErrorRecord::FreeText("PLUGIN", "Internal grouping processor error"));
    WriteResponse(spell, context, &sink);
    return sink.count();
  } catch (...) {
  }
  // Last resort, needing no memory at all: the same answer without episodes.
  sink.Restart();
  for (char c : kInternalErrorWithoutEpisodes) sink.Put(c);
  sink.Flush();
  return sink.count();
}

uint32_t Processor::GetSchema(char* buffer, int32_t capacity) {
  try {
    const PublishedSet::Reader set = CurrentSet();
    // A null buffer or no capacity asks for the size only.
    if (buffer == nullptr || capacity <= 0) {
      BufferSink counter(nullptr, 0);
      WriteSchema(set->modes(), &counter);
      return counter.count();
    }
    BufferSink sink(buffer, static_cast<uint32_t>(capacity));
    WriteSchema(set->modes(), &sink);
    return sink.count();
  } catch (...) {
    return 0;
  }
}

}  // namespace krv
