#ifndef KRV_TOOLS_KRV_SYNTH_JSON_TEXT_H_
#define KRV_TOOLS_KRV_SYNTH_JSON_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

namespace krv::synth {

// Builds one compact JSON text by appending: the calls give the structure and
// the class places the separators. Members are written in the order given and
// duplicate names are not refused, because some workload requests carry them
// on purpose.
class JsonText {
 public:
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // A member name; the next call writes its value.
  void Key(std::string_view name);
  void String(std::string_view text);
  void Number(long long value);
  void Null();
  // `text` exactly as given, as one value (for deliberately odd requests).
  void Raw(std::string_view text);

  void Member(std::string_view name, std::string_view text) {
    Key(name);
    String(text);
  }
  void Member(std::string_view name, const std::vector<std::string>& texts);

  const std::string& text() const { return text_; }
  void Clear() {
    text_.clear();
    needComma_ = false;
  }

 private:
  void Open(char c);
  void Close(char c);
  void Separate();
  void Quoted(std::string_view text);

  std::string text_;
  bool needComma_ = false;
};

}  // namespace krv::synth

#endif  // KRV_TOOLS_KRV_SYNTH_JSON_TEXT_H_
