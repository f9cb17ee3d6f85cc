#ifndef KRV_TOOLS_KRV_GROUP_RESPONSE_SCANNER_H_
#define KRV_TOOLS_KRV_GROUP_RESPONSE_SCANNER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krv::group {

// Finds the few things the summary counts in one response, in a single pass
// over its bytes that builds no document: whether the root has "Episodes"
// as an array, whether its "Success" is true, the "Field" and "Message" of
// every error of the root and of each episode, and the dominant service line
// (the root's, else the first episode's). Where a member occurs twice the
// first counts, as a document lookup finds it; texts with escapes are
// decoded.
//
// The scan is strict JSON and declines (returns false) whatever it does not
// settle exactly the way a full parse would: a syntax error, a number with a
// fraction or an exponent or of many digits, a \u escape of a surrogate,
// nesting deeper than a few levels. The caller then counts from a parsed
// document, so the counts never depend on which path took a response. The
// plug-in writes none of these, so every response of a run takes the scan.
//
// One scanner per thread; the facts' buffers are reused from call to call.
class ResponseScanner {
 public:
  struct Facts {
    bool grouped = false;  // the root is an object with "Episodes" as an array
    bool success = false;  // ... and "Success": true
    bool anyError = false;
    // Every error's "Field" and "Message" (empty when missing or not text),
    // root first; only the first `errorCount` entries are this response's.
    std::vector<std::pair<std::string, std::string>> errors;
    size_t errorCount = 0;
    std::string dominant;  // empty when none
  };

  // Scans `response`; false when it declines, leaving *facts unspecified.
  bool Scan(std::string_view response, Facts* facts);

 private:
  // The value kinds whose content matters to the summary.
  enum class Look { kSkip, kRoot, kEpisodes, kFirstEpisode, kEpisode, kErrors, kError };

  bool Value(Look look, int depth);
  bool Object(Look look, int depth);
  bool Array(Look look, int depth);
  // Reads a string at the cursor into a view of the response, or of
  // *decoded when it has escapes. `decoded` may be null when the text is
  // not needed.
  bool String(std::string_view* text, std::string* decoded);
  bool Number();
  bool Literal(std::string_view word);
  void SkipSpace();
  // The string at the cursor as text into *out; anything else is skipped
  // and leaves *out empty.
  bool TextOrSkip(std::string* out, int depth);

  const char* at_ = nullptr;
  const char* end_ = nullptr;
  Facts* facts_ = nullptr;
  size_t episodes_ = 0;  // elements of "Episodes" met so far
  bool rootDominantSeen_ = false;
  std::string episodeDominant_;  // the first episode's
  std::string key_;              // a decoded member name
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_RESPONSE_SCANNER_H_
