// A stand-in for the plug-in's explanation export, for builds of the plug-in
// that lack it: preloaded into krv-serve, it lets the tests drive the
// server's and the page's explanation path. It answers with the plug-in's own
// response under "Response", as the export does, and with members that show
// what it was given: the request's "WhyNot" and each episode's diagnoses.
// Same buffer and count rules as CS_Process.

#include <cstdint>
#include <cstring>
#include <string>

#include "processor_krv.h"
#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace {

std::string Respond(const char* request) {
  std::string response(4096, '\0');
  for (;;) {
    const uint32_t count = CS_Process(0, request, response.data(), static_cast<int32_t>(response.size()));
    if (count < response.size()) {
      response.resize(count - 1);
      return response;
    }
    response.assign(count + 2, '\0');
  }
}

std::string Explain(const char* request) {
  rapidjson::Document parsed;
  parsed.Parse<rapidjson::kParseIterativeFlag>(request);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("Response");
  const std::string response = Respond(request);
  writer.RawValue(response.data(), response.size(), rapidjson::kObjectType);
  if (!parsed.HasParseError() && parsed.IsObject()) {
    if (auto why = parsed.FindMember("WhyNot"); why != parsed.MemberEnd()) {
      writer.Key("WhyNot");
      why->value.Accept(writer);
    }
    auto spell = parsed.FindMember("Spell");
    if (spell != parsed.MemberEnd() && spell->value.IsObject()) {
      auto episodes = spell->value.FindMember("Episodes");
      if (episodes != spell->value.MemberEnd() && episodes->value.IsArray()) {
        writer.Key("Episodes");
        writer.StartArray();
        for (const auto& episode : episodes->value.GetArray()) {
          writer.StartObject();
          writer.Key("Rule");
          writer.String("stand-in");
          if (episode.IsObject()) {
            if (auto codes = episode.FindMember("Diagnosis"); codes != episode.MemberEnd()) {
              writer.Key("Codes");
              codes->value.Accept(writer);
            }
          }
          writer.EndObject();
        }
        writer.EndArray();
      }
    }
  }
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

extern "C" KRV_API uint32_t KRV_CALL CS_Explain(int32_t, const char* request, char* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity < 256) return 0;
  const std::string answer = Explain(request == nullptr ? "" : request);
  const size_t room = static_cast<size_t>(capacity);
  if (answer.size() + 1 <= room) {
    std::memcpy(buffer, answer.data(), answer.size());
    buffer[answer.size()] = '\0';
    return static_cast<uint32_t>(answer.size() + 1);
  }
  std::memcpy(buffer, answer.data(), room - 1);
  buffer[room - 1] = '\0';
  return static_cast<uint32_t>(answer.size());
}
