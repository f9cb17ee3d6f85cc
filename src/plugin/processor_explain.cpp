// The explain export behind CS_Explain: the request is grouped once, with a
// recorder watching, and the document embeds the response that this grouping
// wrote, byte for byte what Process writes for the same request. The document
// is written straight into the host's buffer as it is produced, as Process
// writes its response, so that its length costs no memory.

#include <string>
#include <vector>

#include "plugin/explanation_document.h"
#include "plugin/explanation_recorder.h"
#include "util/json.h"
#include "plugin/processor.h"
#include "plugin/request_reader.h"
#include "plugin/response_writer.h"

namespace krv {

namespace {

constexpr int32_t kMinimumCapacity = 256;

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

// The members that follow "Explained":true, up to the root's end.
void WriteExplained(SinkWriter& w, const IModeProcessor& mode, bool grouped, const WhyNotRequest& whyNot,
                    const std::vector<std::string>& problems, const ExplanationRecorder& recorder,
                    const Spell& spell) {
  Key(w, "Mode");
  String(w, mode.GetName());
  // False only when the mode could not handle the spell at all (a NAC spell
  // without episodes): the response then carries the error.
  Key(w, "Grouped");
  w.Bool(grouped);
  Key(w, "WhyNot");
  if (whyNot.all) {
    String(w, "all");
  } else {
    w.StartArray();
    for (const std::string& line : whyNot.serviceLines) String(w, line);
    w.EndArray();
  }
  Key(w, "Problems");
  w.StartArray();
  for (const std::string& problem : problems) String(w, problem);
  for (const std::string& problem : recorder.problems()) String(w, problem);
  w.EndArray();
  recorder.Write(spell, w);
  w.EndObject();
}

}  // namespace

uint32_t Processor::Explain(const char* request, char* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity < kMinimumCapacity) return 0;
  const uint32_t room = static_cast<uint32_t>(capacity);
  BufferSink sink(buffer, room);
  // Taken first: the modes, tables and field lists used below belong to it,
  // and it stays whole while this call holds it, whatever a reload does.
  const PublishedSet::Reader set = CurrentSet();
  Spell spell;
  Request parsed;
  ResponseContext context;
  context.request = &parsed;
  bool readWhole = false;
  bool tooLong = false;
  try {
    ExplanationDocument document(sink, buffer, room);
    try {
      if (request == nullptr || !ReadRequest(request, &parsed, &spell)) {
        document.OpenEmpty();
        document.CloseUnexplained("not a valid grouping request, so nothing was grouped");
        return sink.count();
      }
      readWhole = true;
      std::vector<std::string> problems;
      const WhyNotRequest whyNot = ReadWhyNot(request, &problems);
      const IModeProcessor* mode = set->FindMode(parsed.group);
      if (mode == nullptr) {
        spell.AddError(ErrorRecord::FreeText("PLUGIN", "Unknown grouping method, please use APC/NAC"));
        document.Open(spell, context, false);
        document.CloseUnexplained("no grouping mode \"" + parsed.group + "\" is prepared, so nothing was grouped");
        return sink.count();
      }
      ExplanationRecorder recorder(mode->GetName(), whyNot, set->listNames());
      context.outputSpellFields = &mode->GetOutputSpellFields();
      context.outputEpisodeFields = &mode->GetOutputEpisodeFields();
      context.grouped = mode->GroupObserved(spell, &recorder);
      if (!context.grouped) {
        spell.AddError(ErrorRecord::FreeText("PLUGIN", "Internal grouping processor error"));
      }
      document.Open(spell, context, true);
      WriteExplained(document.writer(), *mode, context.grouped, whyNot, problems, recorder, spell);
      return sink.count();
    } catch (const ResponseTooLong&) {
      // A response that its count cannot say is answered as Process answers
      // it (below); a document too long with a response that fits is not.
      tooLong = document.responseWritten();
    }
  } catch (...) {
  }
  // Out of resources (or too long), from the first byte again: the internal
  // error response, as Process gives it when grouping fails, unexplained.
  try {
    sink.Restart();
    ExplanationDocument document(sink, buffer, room);
    if (tooLong) {
      document.OpenEmpty();
      document.CloseUnexplained("the explanation is too long to be answered");
      return sink.count();
    }
    context.grouped = false;
    if (!readWhole) {
      // Reading stopped part way: the episodes read so far are not the
      // request's, so none is listed (and their memory is given back).
      spell.episodes.clear();
      spell.errors.clear();
      spell.resultRecord = &spell;
      spell.success = false;
    }
    spell.AddError(ErrorRecord::FreeText("PLUGIN", "Internal grouping processor error"));
    document.Open(spell, context, false);
    document.CloseUnexplained("the explanation ran out of resources");
    return sink.count();
  } catch (...) {
  }
  ExplanationDocument::WriteLastResort(sink);
  return sink.count();
}

}  // namespace krv
