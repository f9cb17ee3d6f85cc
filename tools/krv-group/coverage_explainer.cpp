#include "coverage_explainer.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "common/tool_error.h"
#include "coverage_counts.h"
#include "host/case_source.h"

namespace krv::group {

namespace {

using tools::FindMember;
using tools::StringOf;

constexpr std::string_view kAll = "\"all\"";

// The request's mode as the plug-in reads it: the text of "Group" up to its
// first NUL.
std::string_view ModeOf(const rapidjson::Value& request) {
  std::string_view mode = StringOf(FindMember(request, "Group"));
  return mode.substr(0, mode.find('\0'));
}

}  // namespace

CoverageExplainer::CoverageExplainer(size_t limit)
    : call_(&CS_Explain, std::min(size_t{1} << 16, limit), limit) {}

void CoverageExplainer::Explain(const host::Case& c, size_t members, const std::string& whyNot,
                                rapidjson::Document* document) {
  // The request's own members stay as they are: the first "WhyNot" is the
  // one the plug-in reads, so the one put in front wins over any the
  // request holds.
  const std::string& request = c.request;
  const size_t open = request.find('{');
  text_.assign(request, 0, open + 1);
  text_.append("\"WhyNot\":").append(whyNot);
  if (members != 0) text_.push_back(',');
  text_.append(request, open + 1, std::string::npos);
  host::ExportCall::Answer answer;
  try {
    answer = call_.Process(text_.c_str());
  } catch (const host::ExportCall::NoAnswer&) {
    throw tools::ToolError(c.label + ": the plug-in gave no explanation");
  }
  if (answer.refusedLength != 0) {
    throw tools::ToolError(c.label + ": the explanation of " + std::to_string(answer.refusedLength) +
                           " bytes is larger than the " + std::to_string(call_.limit()) +
                           " bytes one thread may hold (--response-memory over --threads)");
  }
  document->Parse<rapidjson::kParseIterativeFlag>(answer.response.data(), answer.response.size());
  if (document->HasParseError() || !document->IsObject()) {
    throw tools::ToolError(c.label + ": the plug-in's explanation is not JSON");
  }
}

bool CoverageExplainer::Learn(const rapidjson::Document& document) {
  const rapidjson::Value* explained = FindMember(document, "Explained");
  const rapidjson::Value* episodes = FindMember(document, "Episodes");
  if (explained == nullptr || !explained->IsBool() || !explained->GetBool() || episodes == nullptr ||
      !episodes->IsArray()) {
    return false;
  }
  std::set<std::string> lines;
  bool grouped = false, assigned = false;
  for (const rapidjson::Value& episode : episodes->GetArray()) {
    const rapidjson::Value* isGrouped = FindMember(episode, "Grouped");
    if (isGrouped == nullptr || !isGrouped->IsBool() || !isGrouped->GetBool()) continue;
    grouped = true;
    if (const rapidjson::Value* given = FindMember(episode, "Assigned"); given != nullptr && given->IsArray()) {
      for (const rapidjson::Value& line : given->GetArray()) lines.emplace(StringOf(&line));
      assigned = assigned || !given->Empty();
    }
    if (const rapidjson::Value* whyNot = FindMember(episode, "WhyNot"); whyNot != nullptr && whyNot->IsArray()) {
      for (const rapidjson::Value& target : whyNot->GetArray()) lines.emplace(StringOf(FindMember(target, "ServiceLine")));
    }
  }
  // Until an episode of the mode is grouped, its rows stay unknown.
  if (!grouped) return false;
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartArray();
  for (const std::string& line : lines) writer.String(line.data(), static_cast<rapidjson::SizeType>(line.size()));
  writer.EndArray();
  whyNot_.emplace(std::string(StringOf(FindMember(document, "Mode"))), std::string(buffer.GetString(), buffer.GetSize()));
  return assigned;
}

void CoverageExplainer::Count(const host::Case& c, CoverageCounts& counts) {
  // Documents of their own for each case: a document's pool only grows
  // while it lives, so one kept across cases would hold every case read.
  rapidjson::Document request, document;
  request.Parse<rapidjson::kParseIterativeFlag>(c.request.c_str(), c.request.size());
  if (request.HasParseError() || !request.IsObject()) {
    // Nothing to ask about: the plug-in explains why nothing was grouped.
    host::ExportCall::Answer answer;
    try {
      answer = call_.Process(c.request.c_str());
    } catch (const host::ExportCall::NoAnswer&) {
      throw tools::ToolError(c.label + ": the plug-in gave no explanation");
    }
    document.Parse<rapidjson::kParseIterativeFlag>(answer.response.data(), answer.response.size());
    if (answer.refusedLength != 0 || document.HasParseError()) {
      throw tools::ToolError(c.label + ": the plug-in's explanation is not JSON");
    }
    counts.Add(document);
    return;
  }
  const size_t members = request.MemberCount();
  const auto known = whyNot_.find(ModeOf(request));
  if (known != whyNot_.end()) {
    Explain(c, members, known->second, &document);
  } else {
    Explain(c, members, std::string(kAll), &document);
    if (Learn(document)) {
      const auto learned = whyNot_.find(ModeOf(request));
      if (learned == whyNot_.end()) throw tools::ToolError(c.label + ": the explanation names another mode");
      rapidjson::Document again;
      Explain(c, members, learned->second, &again);
      counts.Add(again);
      return;
    }
  }
  counts.Add(document);
}

}  // namespace krv::group
