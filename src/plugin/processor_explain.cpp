// The explain export behind CS_Explain: the request is grouped once, with a
// recorder watching, and the document embeds the response that this grouping
// wrote, byte for byte what Process writes for the same request.

#include <limits>
#include <string>
#include <vector>

#include "plugin/explanation_recorder.h"
#include "util/json.h"
#include "plugin/processor.h"
#include "plugin/request_reader.h"
#include "plugin/response_writer.h"

namespace krv {

namespace {

constexpr int32_t kMinimumCapacity = 256;

// The response of a grouped (or rejected) spell as a text: counted first, so
// that it is written once into storage of the right size.
std::string ResponseText(const Spell& spell, const ResponseContext& context) {
  BufferSink counter(nullptr, 0);
  WriteResponse(spell, context, &counter);
  std::string text(counter.count() + 1, '\0');
  BufferSink sink(text.data(), static_cast<uint32_t>(text.size()));
  WriteResponse(spell, context, &sink);
  text.resize(counter.count());
  return text;
}

// The request's "WhyNot": an array of service-line texts, or "all". Anything
// else is a problem reported in the document; the grouping is not affected.
// Its texts end at a NUL, as every text of the request but the root member
// names does ("CAR10\u0000x" asks about "CAR10").
WhyNotRequest ReadWhyNot(const char* request, std::vector<std::string>* problems) {
  WhyNotRequest whyNot;
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag>(request);
  if (document.HasParseError() || !document.IsObject()) return whyNot;
  auto member = document.FindMember("WhyNot");
  if (member == document.MemberEnd()) return whyNot;
  const rapidjson::Value& value = member->value;
  if (value.IsString() && std::string_view(value.GetString()) == "all") {
    whyNot.all = true;
  } else if (value.IsArray()) {
    for (const rapidjson::Value& line : value.GetArray()) {
      if (!line.IsString()) {
        problems->push_back("\"WhyNot\" holds a value that is not a text: it is left out");
        continue;
      }
      whyNot.serviceLines.emplace_back(line.GetString());
    }
  } else {
    problems->push_back("\"WhyNot\" must be an array of service-line texts or the text \"all\": it is ignored");
  }
  return whyNot;
}

void Key(ExplanationWriter& w, std::string_view name) {
  w.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
}
void Str(ExplanationWriter& w, std::string_view text) {
  w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// Every explain document starts {"Response":...,"Explained":...: the exact
// CS_Process bytes first, then whether an explanation follows.
void OpenDocument(ExplanationWriter& w, std::string_view response, bool explained) {
  w.StartObject();
  Key(w, "Response");
  w.RawValue(response.data(), response.size(), rapidjson::kObjectType);
  Key(w, "Explained");
  w.Bool(explained);
}

// {"Response":...,"Explained":false,"Reason":...}
std::string Unexplained(std::string_view response, std::string_view reason) {
  rapidjson::StringBuffer out;
  ExplanationWriter w(out);
  OpenDocument(w, response, false);
  Key(w, "Reason");
  Str(w, reason);
  w.EndObject();
  return std::string(out.GetString(), out.GetSize());
}

uint32_t Deliver(std::string_view document, char* buffer, int32_t capacity) {
  BufferSink sink(buffer, static_cast<uint32_t>(capacity));
  for (char c : document) sink.Put(c);
  sink.Flush();
  return sink.count();
}

}  // namespace

uint32_t Processor::Explain(const char* request, char* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity < kMinimumCapacity) return 0;
  std::string document;
  // Taken first: the modes, tables and field lists used below belong to it,
  // and it stays whole while this call holds it, whatever a reload does.
  const PublishedSet::Reader set = CurrentSet();
  try {
    Spell spell;
    Request parsed;
    ResponseContext context;
    context.request = &parsed;
    if (request == nullptr || !ReadRequest(request, &parsed, &spell)) {
      document = Unexplained("{}", "not a valid grouping request, so nothing was grouped");
    } else {
      std::vector<std::string> problems;
      WhyNotRequest whyNot = ReadWhyNot(request, &problems);
      const IModeProcessor* mode = set->FindMode(parsed.group);
      if (mode == nullptr) {
        spell.AddError(ErrorRecord::FreeText("PLUGIN", "Unknown grouping method, please use APC/NAC"));
        document = Unexplained(ResponseText(spell, context),
                               "no grouping mode \"" + parsed.group + "\" is prepared, so nothing was grouped");
      } else {
        ExplanationRecorder recorder(mode->GetName(), whyNot, set->listNames());
        context.outputSpellFields = &mode->GetOutputSpellFields();
        context.outputEpisodeFields = &mode->GetOutputEpisodeFields();
        context.grouped = mode->GroupObserved(spell, &recorder);
        if (!context.grouped) {
          spell.AddError(ErrorRecord::FreeText("PLUGIN", "Internal grouping processor error"));
        }
        const std::string response = ResponseText(spell, context);
        rapidjson::StringBuffer out;
        ExplanationWriter w(out);
        OpenDocument(w, response, true);
        Key(w, "Mode");
        Str(w, mode->GetName());
        // False only when the mode could not handle the spell at all (a NAC
        // spell without episodes): the response then carries the error.
        Key(w, "Grouped");
        w.Bool(context.grouped);
        Key(w, "WhyNot");
        if (whyNot.all) {
          Str(w, "all");
        } else {
          w.StartArray();
          for (const std::string& line : whyNot.serviceLines) Str(w, line);
          w.EndArray();
        }
        Key(w, "Problems");
        w.StartArray();
        for (const std::string& problem : problems) Str(w, problem);
        for (const std::string& problem : recorder.problems()) Str(w, problem);
        w.EndArray();
        recorder.Write(spell, w);
        w.EndObject();
        document.assign(out.GetString(), out.GetSize());
      }
    }
    // A count must be able to say the length and its terminator.
    if (document.size() >= std::numeric_limits<uint32_t>::max()) {
      document = Unexplained("{}", "the explanation is too long to be answered");
    }
    return Deliver(document, buffer, capacity);
  } catch (...) {
  }
  // Out of resources while explaining: the response alone, as Process gives it.
  try {
    std::vector<char> response(4096);
    for (;;) {
      const uint32_t count = Process(0, request, response.data(), static_cast<int32_t>(response.size()));
      if (count < response.size()) {
        return Deliver(Unexplained(std::string_view(response.data(), count - 1),
                                   "the explanation ran out of resources"),
                       buffer, capacity);
      }
      response.resize(static_cast<size_t>(count) + 1);
    }
  } catch (...) {
  }
  return Deliver("{}", buffer, capacity);
}

}  // namespace krv
