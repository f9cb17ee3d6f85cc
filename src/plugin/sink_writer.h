#ifndef KRV_PLUGIN_SINK_WRITER_H_
#define KRV_PLUGIN_SINK_WRITER_H_

#include <cstddef>
#include <string_view>

#include "plugin/buffer_sink.h"
#include "util/json.h"

namespace krv {

// The compact JSON writer of responses and schemas, straight into a BufferSink.
// Its stack of open objects and arrays is kept in a pool (see LocalSinkWriter).
using SinkWriterPool = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;
using SinkWriter = rapidjson::Writer<BufferSink, rapidjson::UTF8<>, rapidjson::UTF8<>, SinkWriterPool>;

// A SinkWriter whose stack lives in a buffer of its own, on the caller's
// stack: writing a response then allocates nothing (the writer's default
// stack is two allocations per response). Nesting deeper than the buffer
// holds takes more from the heap, and that is freed with the writer.
class LocalSinkWriter {
 public:
  explicit LocalSinkWriter(BufferSink& sink) : writer_(sink, &pool_) {}
  LocalSinkWriter(const LocalSinkWriter&) = delete;
  LocalSinkWriter& operator=(const LocalSinkWriter&) = delete;
  SinkWriter& writer() { return writer_; }

 private:
  // Room for 32 open levels (16 bytes each) and the pool's own header.
  alignas(std::max_align_t) unsigned char buffer_[1024];
  SinkWriterPool pool_{buffer_, sizeof buffer_};
  SinkWriter writer_;
};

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
