/*
 * Builds a reply whose body is either owned or borrowed text. Each content setter drops the other
 * form before setting Content-Type through SetHeader, so the last call decides what content()
 * returns. Refusals take the owned path, with ErrorDocument supplying the JSON.
 */
#include "http_reply.h"

#include <algorithm>
#include <cctype>

#include "common/json.h"

namespace krv::serve {

namespace {

constexpr const char kJson[] = "application/json";

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

void HttpReply::SetContent(std::string text, std::string_view contentType) {
  body = std::move(text);
  borrowed_ = false;
  borrowedBody_ = {};
  SetHeader("Content-Type", contentType);
}

void HttpReply::SetBorrowedContent(std::string_view text, std::string_view contentType) {
  body.clear();
  borrowed_ = true;
  borrowedBody_ = text;
  SetHeader("Content-Type", contentType);
}

void HttpReply::SetHeader(std::string_view name, std::string_view value) {
  // Erasing comes before the copy below, so neither argument may point into `headers`.
  std::erase_if(headers, [name](const Header& header) { return SameName(header.first, name); });
  headers.emplace_back(std::string(name), std::string(value));
}

std::string ErrorDocument(std::string_view message) {
  std::string text(message);
  for (char& c : text) {
    // Without the cast, a UTF-8 byte such as 0xC3 is -61 where char is signed, and would be
    // blanked as a control character.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("Error");
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

void HttpReply::Refuse(int refusal, std::string_view message) {
  // Headers set earlier, other than Content-Type, stay on the refusal.
  status = refusal;
  SetContent(ErrorDocument(message), kJson);
}

void HttpReply::RefuseAndClose(int refusal, std::string_view message) {
  Refuse(refusal, message);
  close = true;
}

void HttpReply::Clear() {
  status = 200;
  headers.clear();
  body.clear();
  close = false;
  borrowed_ = false;
  borrowedBody_ = {};
}

}  // namespace krv::serve
