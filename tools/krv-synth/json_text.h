#ifndef KRV_TOOLS_KRV_SYNTH_JSON_TEXT_H_
#define KRV_TOOLS_KRV_SYNTH_JSON_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace krv::synth {

// Builds one compact JSON text with rapidjson's writer: the calls give the
// structure and the writer places the separators (and throws
// std::logic_error on a call out of place, as util/json.h has it). Members
// are written in the order given and duplicate names are not refused,
// because some workload requests carry them on purpose.
//
// Texts are escaped as the workloads always were, which is not quite the
// writer's own way: '"' and '\' with a backslash, every byte below 0x20 as
// \u00XX with upper-case digits (also tab and line feed, which the writer
// would shorten to \t and \n), every other byte, 0x80 and above included, as
// it is, because requests are byte strings. The workload files are benchmark
// inputs, so their bytes stay the same.
class JsonText {
 public:
  JsonText() : writer_(stream_) {}
  JsonText(const JsonText&) = delete;
  JsonText& operator=(const JsonText&) = delete;

  void BeginObject() { writer_.StartObject(); }
  void EndObject() { writer_.EndObject(); }
  void BeginArray() { writer_.StartArray(); }
  void EndArray() { writer_.EndArray(); }
  // A member name; the next call writes its value.
  void Key(std::string_view name) { writer_.Text(name); }
  void String(std::string_view text) { writer_.Text(text); }
  void Number(long long value) { writer_.Int64(value); }
  void Null() { writer_.Null(); }

  void Member(std::string_view name, std::string_view text) {
    Key(name);
    String(text);
  }
  void Member(std::string_view name, const std::vector<std::string>& texts);

  const std::string& text() const { return stream_.text; }
  // Starts a new text.
  void Clear() {
    stream_.text.clear();
    writer_.Reset(stream_);
  }

 private:
  // The writer's output stream: appends to `text`.
  struct TextStream {
    using Ch = char;
    void Put(char c) { text.push_back(c); }
    void Flush() {}
    std::string text;
  };

  // rapidjson's writer with the workloads' escaping of texts (above).
  class Writer : public rapidjson::Writer<TextStream> {
   public:
    using rapidjson::Writer<TextStream>::Writer;
    // A name or a string value, escaped as the class comment says.
    bool Text(std::string_view text);
  };

  TextStream stream_;
  Writer writer_;
};

}  // namespace krv::synth

#endif  // KRV_TOOLS_KRV_SYNTH_JSON_TEXT_H_
