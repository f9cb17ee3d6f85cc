#ifndef KRV_PLUGIN_PROCESSOR_H_
#define KRV_PLUGIN_PROCESSOR_H_

#include <cstdint>
#include <string>

#include "grouping/apc_processor.h"
#include "grouping/nac_processor.h"
#include "plugin/schema_writer.h"
#include "tables/reference_data.h"

namespace krv {

// The one processor of the library: owns the reference data and both modes.
// Prepare runs alone; after it, Process and GetSchema only read the
// processor's state, so any number of threads may call them at once.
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

  // Why the last Prepare returned false (and its warnings), one line each.
  const char* LastPrepareMessage() const { return lastPrepareMessage_.c_str(); }

 private:
  bool PrepareUnguarded(const char* directory);
  void Unprepare();

  ReferenceData referenceData_;
  ModeMap modes_;
  NacProcessor nacMode_;
  ApcProcessor apcMode_;
  std::string lastPrepareMessage_;
};

}  // namespace krv

#endif  // KRV_PLUGIN_PROCESSOR_H_
