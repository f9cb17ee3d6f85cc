#ifndef KRV_PLUGIN_RESPONSE_WRITER_H_
#define KRV_PLUGIN_RESPONSE_WRITER_H_

#include <string>
#include <vector>

#include "plugin/buffer_sink.h"
#include "record/data_record.h"
#include "plugin/request_reader.h"

namespace krv {

// What the response needs besides the spell: whether the mode grouped it and
// the mode's output field lists (null when no mode was found).
struct ResponseContext {
  const Request* request = nullptr;
  bool grouped = false;
  const std::vector<std::string>* outputSpellFields = nullptr;
  const std::vector<std::string>* outputEpisodeFields = nullptr;
};

// Writes the response document of a grouped (or rejected) spell compactly
// into `sink`, closing the root (which flushes the sink).
void WriteResponse(const Spell& spell, const ResponseContext& context, BufferSink* sink);

// Writes "{}" (the answer to a malformed request) into `sink`.
void WriteEmptyResponse(BufferSink* sink);

}  // namespace krv

#endif  // KRV_PLUGIN_RESPONSE_WRITER_H_
