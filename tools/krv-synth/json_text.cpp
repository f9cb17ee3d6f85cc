/*
 * Appends JSON tokens to one string and keeps a single flag, needComma_, for whether a comma must
 * come before the next name or value. A finished value sets it, and an opening bracket or a key
 * clears it, so no stack of open levels is needed. Nesting is not checked: callers must pair each
 * Begin with its End and follow each Key with one value.
 */
#include "json_text.h"

#include <cstdio>

namespace krv::synth {

void JsonText::Separate() {
  if (needComma_) text_.push_back(',');
}

void JsonText::Open(char c) {
  Separate();
  text_.push_back(c);
  needComma_ = false;
}

void JsonText::Close(char c) {
  text_.push_back(c);
  // The closed object or array is itself a finished value of the level around it.
  needComma_ = true;
}

void JsonText::Key(std::string_view name) {
  Separate();
  Quoted(name);
  text_.push_back(':');
  needComma_ = false;
}

void JsonText::String(std::string_view text) {
  Separate();
  Quoted(text);
  needComma_ = true;
}

void JsonText::Number(long long value) {
  Separate();
  text_.append(std::to_string(value));
  needComma_ = true;
}

void JsonText::Null() { Raw("null"); }

void JsonText::Raw(std::string_view text) {
  Separate();
  text_.append(text);
  needComma_ = true;
}

void JsonText::Member(std::string_view name, const std::vector<std::string>& texts) {
  Key(name);
  BeginArray();
  for (const std::string& text : texts) String(text);
  EndArray();
}

// Bytes of 0x80 and above pass unchanged: requests are byte strings.
void JsonText::Quoted(std::string_view text) {
  text_.push_back('"');
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text_.push_back('\\');
      text_.push_back(c);
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
      text_.append(escaped);
    } else {
      text_.push_back(c);
    }
  }
  text_.push_back('"');
}

}  // namespace krv::synth
