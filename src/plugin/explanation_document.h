#ifndef KRV_PLUGIN_EXPLANATION_DOCUMENT_H_
#define KRV_PLUGIN_EXPLANATION_DOCUMENT_H_

#include <cstdint>
#include <string_view>

#include "plugin/buffer_sink.h"
#include "plugin/response_writer.h"
#include "plugin/sink_writer.h"

namespace krv {

// The frame of one explain document, written straight into the host's
// buffer as it is produced: {"Response":...,"Explained":...,...}. Nothing of
// the answer is held in memory, so an explanation of any length costs the
// memory of the case it explains, and the count stays exact when the buffer
// is too small (the sink counts what it could not hold).
//
// The "Response" member holds the very bytes CS_Process writes: the response
// writer runs on the part of the buffer that follows, and the sink is then
// moved past them.
//
// Borrows `sink` and the host's buffer it writes into (`buffer`, `capacity`:
// the same the sink was made with) for its lifetime; one document per object. Writing may
// throw std::bad_alloc (nesting deeper than the writer's own stack) and
// ResponseTooLong (a text longer than the count can say); what was written is
// then to be discarded with BufferSink::Restart and a new document.
class ExplanationDocument {
 public:
  ExplanationDocument(BufferSink& sink, char* buffer, uint32_t capacity)
      : sink_(sink), buffer_(buffer), capacity_(capacity), local_(sink) {}
  ExplanationDocument(const ExplanationDocument&) = delete;
  ExplanationDocument& operator=(const ExplanationDocument&) = delete;

  // {"Response":<the response of `spell`>,"Explained":<explained>
  void Open(const Spell& spell, const ResponseContext& context, bool explained);
  // {"Response":{},"Explained":false: a request that was not read.
  void OpenEmpty();
  // ,"Reason":<reason>} : the end of a document that explains nothing.
  void CloseUnexplained(std::string_view reason);

  // For the members of an explained document; the caller closes the root.
  SinkWriter& writer() { return local_.writer(); }

  // True once the response has been embedded whole: a ResponseTooLong after
  // that is the explanation's, not the response's.
  bool responseWritten() const { return responseWritten_; }

  // The document written when even composing the error answer failed: the
  // internal error response without episodes, unexplained. Needs no memory.
  static void WriteLastResort(BufferSink& sink);

 private:
  void EmbedResponse(const Spell& spell, const ResponseContext& context);

  BufferSink& sink_;
  char* buffer_;
  uint32_t capacity_;
  LocalSinkWriter local_;
  bool responseWritten_ = false;
};

}  // namespace krv

#endif  // KRV_PLUGIN_EXPLANATION_DOCUMENT_H_
