#ifndef KRV_PLUGIN_EXPORTED_PROCESSOR_H_
#define KRV_PLUGIN_EXPORTED_PROCESSOR_H_

#include <cstdint>

#include "plugin/processor.h"
#include "processor_krv.h"

namespace krv {

// The IProcessor that GetPlugin hands to the host: each slot forwards to the
// processor, so the class interface answers exactly as the CS_ exports do.
// It lives in the export layer because IProcessor's own members are defined
// only in the shared library. Holds a reference to `processor`, which must
// outlive it (both are process-wide instances). Threading as Processor's.
class ExportedProcessor final : public IProcessor {
 public:
  explicit ExportedProcessor(Processor& processor) : processor_(processor) {}
  ~ExportedProcessor() override;

  uint32_t Process(int32_t ignored, const char* request, char* buffer, int32_t capacity) override;
  uint32_t GetSchema(char* buffer, int32_t capacity) override;
  bool Prepare(const char* directory) override;

 private:
  Processor& processor_;
};

}  // namespace krv

#endif  // KRV_PLUGIN_EXPORTED_PROCESSOR_H_
