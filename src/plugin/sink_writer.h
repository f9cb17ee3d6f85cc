#ifndef KRV_PLUGIN_SINK_WRITER_H_
#define KRV_PLUGIN_SINK_WRITER_H_

#include <string_view>

#include "plugin/buffer_sink.h"
#include "util/json.h"

namespace krv {

// The compact JSON writer of responses and schemas, straight into a BufferSink.
using SinkWriter = rapidjson::Writer<BufferSink>;

// Texts are written with their full length, so that a NUL inside one (from a
// table file) is written, escaped, instead of ending it.
inline void String(SinkWriter& writer, std::string_view text) {
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

inline void Key(SinkWriter& writer, std::string_view name) {
  writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
}

}  // namespace krv

#endif  // KRV_PLUGIN_SINK_WRITER_H_
