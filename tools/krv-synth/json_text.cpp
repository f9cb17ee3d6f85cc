#include "json_text.h"

namespace krv::synth {

void JsonText::Member(std::string_view name, const std::vector<std::string>& texts) {
  Key(name);
  BeginArray();
  for (const std::string& text : texts) String(text);
  EndArray();
}

bool JsonText::Writer::Text(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  // Prefix places the separator (and checks that a text may come here);
  // EndValue ends the value as the writer's own String does.
  Prefix(rapidjson::kStringType);
  os_->Put('"');
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      os_->Put('\\');
      os_->Put(c);
    } else if (byte < 0x20) {
      for (char escaped : {'\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]}) os_->Put(escaped);
    } else {
      os_->Put(c);
    }
  }
  os_->Put('"');
  return EndValue(true);
}

}  // namespace krv::synth
