/*
 * Every call passes its arguments and result through unchanged, so null pointers, small capacities
 * and failures get whatever answer the wrapped Processor gives; destruction leaves that Processor
 * alone.
 */
#include "plugin/exported_processor.h"

namespace krv {

ExportedProcessor::~ExportedProcessor() = default;

uint32_t ExportedProcessor::Process(int32_t ignored, const char* request, char* buffer,
                                    int32_t capacity) {
  return processor_.Process(ignored, request, buffer, capacity);
}

uint32_t ExportedProcessor::GetSchema(char* buffer, int32_t capacity) {
  return processor_.GetSchema(buffer, capacity);
}

bool ExportedProcessor::Prepare(const char* directory) { return processor_.Prepare(directory); }

}  // namespace krv
