#ifndef KRV_PLUGIN_PROCESSOR_H_
#define KRV_PLUGIN_PROCESSOR_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "plugin/prepared_set.h"
#include "plugin/published_set.h"

namespace krv {

// The one processor of the library. What the calls read, the reference data
// and the modes prepared on it, is one immutable PreparedSet; Prepare builds
// the next set aside and publishes it at once.
//
// Threading: Process and GetSchema may run on any number of threads at once,
// also while Prepare runs. Each call takes the current set once, before it
// reads any table (CurrentSet), and finishes on it even when a reload
// publishes another set meanwhile. Prepare calls run one after the other;
// each returns once no call reads the set it replaced, which it then frees.
// A thread that prepares and then processes sees exactly the result of its
// own Prepare.
//
// None of the operations throws: every failure becomes its documented result.
// The host reaches it through the exports (and the IProcessor adapter beside
// them), so that this class, and the library it is in, need nothing of the
// shared library's own symbols.
class Processor final {
 public:
  Processor();
  ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // The process-wide instance, created on first use, destroyed at unload.
  static Processor& Instance();

  uint32_t Process(int32_t ignored, const char* request, char* buffer, int32_t capacity);
  uint32_t GetSchema(char* buffer, int32_t capacity);
  bool Prepare(const char* directory);

  // Groups `request` as Process does and answers the explain document: its
  // member "Response" holds exactly what Process answers, the others say why
  // (see the README and docs/explain.schema.json). The request may carry
  // "WhyNot": an array of service lines, or "all". Buffer and count rules as
  // Process. Safe beside Process on other threads.
  uint32_t Explain(const char* request, char* buffer, int32_t capacity);

  // Why the last Prepare returned false (and its warnings), one line each.
  // The text stays valid until the Prepare after the one that replaces it
  // ends, so a reader racing one reload never holds freed text.
  const char* LastPrepareMessage() const { return message_.load(std::memory_order_acquire); }

  // The set a call works on (unprepared: a set without modes). Every export
  // that reads tables or modes takes it once, before it reads any, and keeps
  // the Reader until it returns, so that a reload cannot free what it reads.
  PublishedSet::Reader CurrentSet() const noexcept { return published_.Read(); }

 private:
  bool PrepareLocked(const char* directory, std::string* message);
  // Makes `set` current, or the unprepared set when it is null; frees the
  // set it replaced once no call reads that any more.
  void Publish(std::unique_ptr<const PreparedSet> set) noexcept;
  void PublishMessage(std::string text) noexcept;

  // Built with the processor, so that falling back to unprepared never needs
  // memory.
  const std::unique_ptr<const PreparedSet> unprepared_;
  PublishedSet published_;

  // Held for a whole Prepare; guards what follows.
  std::mutex prepareMutex_;
  // The set last built and published, or null while unprepared.
  std::unique_ptr<const PreparedSet> prepared_;
  PreparedSet::CarriedFields carriedFields_;
  std::unique_ptr<const std::string> messageNow_;
  std::unique_ptr<const std::string> messageBefore_;
  std::atomic<const char*> message_;
};

}  // namespace krv

#endif  // KRV_PLUGIN_PROCESSOR_H_
