/*
 * Turns each message into a pair of optional line number and text, held in order of arrival until
 * Write emits them as a JSON array.
 */
#include "tool_messages.h"

#include <string_view>

#include "posted_file.h"

namespace krv::serve {

void ToolMessages::Add(std::string message) {
  // This comes first because the prefix tests below look at the text it returns.
  message = file_.Shown(std::move(message));
  constexpr std::string_view kProgram = "krv-group: ";
  if (message.starts_with(kProgram)) message.erase(0, kProgram.size());
  while (!message.empty() && message.back() == '\n') message.pop_back();
  std::optional<uint64_t> line;
  const std::string where = name_ + ":";
  if (message.starts_with(where)) {
    uint64_t number = 0;
    size_t at = where.size();
    // Nineteen digits always fit in 64 bits; a twentieth fails the test below, leaving no line.
    while (at < message.size() && message[at] >= '0' && message[at] <= '9' && at - where.size() < 19) {
      number = number * 10 + static_cast<uint64_t>(message[at++] - '0');
    }
    // With the name "a.csv", "a.csv:12: bad" gives 12 and "a.csv:12x" gives none.
    if (at > where.size() && at < message.size() && (message[at] == ':' || message[at] == ' ')) line = number;
  }
  items_.push_back({line, std::move(message)});
}

void ToolMessages::Write(rapidjson::Writer<rapidjson::StringBuffer>& writer) const {
  writer.StartArray();
  for (const auto& [line, text] : items_) {
    writer.StartObject();
    writer.Key("Line");
    if (line) {
      writer.Uint64(*line);
    } else {
      writer.Null();
    }
    writer.Key("Text");
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    writer.EndObject();
  }
  writer.EndArray();
}

}  // namespace krv::serve
