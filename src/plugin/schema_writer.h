#ifndef KRV_PLUGIN_SCHEMA_WRITER_H_
#define KRV_PLUGIN_SCHEMA_WRITER_H_

#include <map>
#include <string>

#include "plugin/buffer_sink.h"
#include "grouping/imode_processor.h"

namespace krv {

using ModeMap = std::map<std::string, IModeProcessor*, std::less<>>;

// Writes the schema document for the registered `modes` (in key order) into
// `sink`, closing the root (which flushes the sink).
void WriteSchema(const ModeMap& modes, BufferSink* sink);

}  // namespace krv

#endif  // KRV_PLUGIN_SCHEMA_WRITER_H_
