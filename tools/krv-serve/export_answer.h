#ifndef KRV_TOOLS_KRV_SERVE_EXPORT_ANSWER_H_
#define KRV_TOOLS_KRV_SERVE_EXPORT_ANSWER_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace krv::serve {

// The whole answer of CS_Process or CS_Explain, which share their buffer and
// count rules, within a limit. A request of a few bytes can ask for a
// response of gigabytes (by naming one list item many times in
// "ExtraEpisodeItems"), so the server never grows a buffer past the limit:
// a longer answer is refused with its length, and costs only the first,
// small buffer. Thread-safe; every call has its own buffer.
class ExportAnswer {
 public:
  using Function = uint32_t (*)(int32_t ignored, const char* request, char* buffer, int32_t capacity);

  enum class Outcome {
    kAnswered,  // `text` holds the whole answer
    kTooLong,   // the answer has `length` bytes, more than the limit
    kRefused,   // the export wrote nothing (it refused the buffer)
  };

  struct Result {
    Outcome outcome = Outcome::kRefused;
    std::string text;
    uint64_t length = 0;
  };

  // Calls `function` (a prepared plug-in's export) with `request`
  // (NUL-terminated) until it has the whole answer, at most twice.
  static Result Call(Function function, const char* request, size_t limit);
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_EXPORT_ANSWER_H_
