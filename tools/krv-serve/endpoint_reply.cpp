#include "endpoint_reply.h"

#include "common/json.h"

namespace krv::serve {

EndpointReply EndpointReply::Error(int status, std::string_view message) {
  std::string text(message);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("Error");
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  writer.EndObject();
  return {status, "application/json", std::string(buffer.GetString(), buffer.GetSize())};
}

}  // namespace krv::serve
