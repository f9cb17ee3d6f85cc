#include "plugin/explanation_document.h"

namespace krv {

namespace {

// The answer of a request that failed before it was read whole, as
// CS_Process gives it, in the frame of an explanation that could not be made.
constexpr std::string_view kLastResort =
    R"({"Response":{"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Internal grouping processor error",)"
    R"("Value":"","Index":"","Section":"episode"}],"Episodes":[]},"Explained":false,)"
    R"("Reason":"the explanation ran out of resources"})";

}  // namespace

void ExplanationDocument::Open(const Spell& spell, const ResponseContext& context, bool explained) {
  SinkWriter& w = writer();
  w.StartObject();
  Key(w, "Response");
  // Only the writer's bookkeeping (the ':' and one more value): the bytes
  // follow from the response writer itself.
  w.RawValue("", 0, rapidjson::kObjectType);
  EmbedResponse(spell, context);
  Key(w, "Explained");
  w.Bool(explained);
}

void ExplanationDocument::OpenEmpty() {
  SinkWriter& w = writer();
  w.StartObject();
  Key(w, "Response");
  w.RawValue("{}", 2, rapidjson::kObjectType);
  responseWritten_ = true;
  Key(w, "Explained");
  w.Bool(false);
}

void ExplanationDocument::CloseUnexplained(std::string_view reason) {
  SinkWriter& w = writer();
  Key(w, "Reason");
  String(w, reason);
  w.EndObject();
}

void ExplanationDocument::EmbedResponse(const Spell& spell, const ResponseContext& context) {
  const uint32_t at = sink_.count();
  const uint32_t room = at < capacity_ ? capacity_ - at : 0;
  BufferSink part(room != 0 ? buffer_ + at : nullptr, room);
  WriteResponse(spell, context, &part);
  // The part's count includes the NUL its flush placed after a response that
  // fitted (count < room), not one that did not (count >= room); at
  // count == room either may be, so the response is counted once more.
  uint32_t length = part.count();
  if (room != 0 && length < room) {
    --length;
  } else if (room != 0 && length == room) {
    BufferSink counter(nullptr, 0);
    WriteResponse(spell, context, &counter);
    length = counter.count();
  }
  responseWritten_ = true;
  // The bytes are in place: the sink is moved past them, each one put again
  // where it already is, so that it counts them (and refuses a document
  // longer than its count can say) as if it had written them. A NUL the part
  // left on the buffer's last byte stays: the document goes on past it, so
  // its own flush ends the buffer there too.
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t position = at + i;
    sink_.Put(position < capacity_ ? buffer_[position] : '\0');
  }
}

void ExplanationDocument::WriteLastResort(BufferSink& sink) {
  sink.Restart();
  for (char c : kLastResort) sink.Put(c);
  sink.Flush();
}

}  // namespace krv
