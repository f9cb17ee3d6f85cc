/*
 * Tallies one case at a time from whichever form its response comes in: raw bytes, a parsed
 * document or a ResultReader result. Each route adds one to the cases, then either stops at
 * malformed or counts the case as grouped with its errors and one dominant service line. A refused
 * case is neither grouped nor malformed, so cases equal grouped plus malformed plus refused. The
 * routes must keep to the same rules, or the totals would depend on the route taken. The maps keep
 * every key, and the cut to the most frequent happens only when a report is written.
 */
#include "summary.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "grouping/response_member.h"

namespace krv::group {

namespace {

// The `limit` entries with the highest counts; ties in key order, so that the
// report does not depend on the order in which threads met the cases.
template <typename Key, typename Less>
std::vector<std::pair<const Key*, uint64_t>> Top(const std::map<Key, uint64_t, Less>& counts, size_t limit) {
  // The entries point at the map's own keys, so they hold only while the map lives and keeps those
  // keys.
  std::vector<std::pair<const Key*, uint64_t>> entries;
  entries.reserve(counts.size());
  for (const auto& [key, count] : counts) entries.emplace_back(&key, count);
  // The map yields keys in order and a stable sort keeps that order among equal counts: with A 2,
  // B 5, C 2 and a limit of 2, the result is B, A.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (entries.size() > limit) entries.resize(limit);
  return entries;
}

// Zero for no elapsed time avoids an infinity, which the JSON writer cannot write as a number; 100
// cases in 4 seconds give 25.
double Rate(uint64_t cases, double seconds) {
  return seconds > 0 ? static_cast<double>(cases) / seconds : 0.0;
}

std::string CountLine(const char* label, uint64_t count) {
  char text[96];
  std::snprintf(text, sizeof text, "  %-22s %10" PRIu64 "\n", label, count);
  return text;
}

// Only the count goes through the fixed buffer, at most 4 + 20 + 2 characters; the text is
// appended as a string, so a long message is not cut.
std::string EntryLine(uint64_t count, const std::string& what) {
  char text[48];
  std::snprintf(text, sizeof text, "    %10" PRIu64 "  ", count);
  return text + what + "\n";
}

}  // namespace

void Summary::AddResponse(std::string_view response) {
  // Nothing has been counted yet when the scan declines, so the document route counts the case
  // exactly once.
  if (!scanner_.Scan(response, &facts_)) {
    AddDocument(response);
    return;
  }
  ++cases_;
  if (!facts_.grouped) {
    ++malformed_;
    return;
  }
  ++grouped_;
  if (facts_.success) ++successful_;
  // The vector may still hold entries of earlier responses beyond errorCount, so its own size must
  // not bound the loop.
  for (size_t i = 0; i < facts_.errorCount; ++i) CountError(facts_.errors[i].first, facts_.errors[i].second);
  if (facts_.anyError) ++withErrors_;
  CountDominant(facts_.dominant);
}

void Summary::CountError(std::string_view field, std::string_view message) {
  const std::pair<std::string_view, std::string_view> key(field, message);
  auto entry = errors_.find(key);
  // A new pair enters at zero and shares the increment below; strings are built only for this
  // first occurrence.
  if (entry == errors_.end()) entry = errors_.emplace(ErrorKey(field, message), 0).first;
  ++entry->second;
}

// An empty text is counted as a key too, so these counts add up to the number of grouped cases.
void Summary::CountDominant(std::string_view dominant) {
  auto entry = dominant_.find(dominant);
  if (entry == dominant_.end()) entry = dominant_.emplace(std::string(dominant), 0).first;
  ++entry->second;
}

// The maps are compared whole, so a difference outside the reported top entries also makes two
// summaries unequal.
bool Summary::operator==(const Summary& other) const {
  return cases_ == other.cases_ && grouped_ == other.grouped_ && successful_ == other.successful_ &&
         withErrors_ == other.withErrors_ && malformed_ == other.malformed_ && errors_ == other.errors_ &&
         dominant_ == other.dominant_;
}

void Summary::AddDocument(std::string_view response) {
  rapidjson::Document document;
  document.Parse(response.data(), response.size());
  if (document.HasParseError()) {
    // Never produced by the plug-in; counted so that the totals still add up.
    ++cases_;
    ++malformed_;
    return;
  }
  // Add raises the case count itself, so it is raised above only for a response that does not
  // parse.
  Add(document);
}

void Summary::Add(const rapidjson::Value& response) {
  ++cases_;
  const rapidjson::Value* episodes = tools::FindMember(response, ResponseMember::kEpisodes);
  if (episodes == nullptr || !episodes->IsArray()) {
    ++malformed_;
    return;
  }
  ++grouped_;
  if (tools::TrueMember(response, ResponseMember::kSuccess)) ++successful_;

  // One flag serves the root and all episodes: a case with three errors adds three to the error
  // counts but one to the cases with errors.
  bool anyError = false;
  CountErrors(response, &anyError);
  for (const rapidjson::Value& episode : episodes->GetArray()) CountErrors(episode, &anyError);
  if (anyError) ++withErrors_;

  const rapidjson::Value* dominant = tools::FindMember(response, ResponseMember::kDominantServiceLine);
  // The first episode is asked only when the root lacks the member; a root member that is present
  // settles the matter whatever its value.
  if (dominant == nullptr && !episodes->Empty()) dominant = tools::FindMember((*episodes)[0], ResponseMember::kDominantServiceLine);
  CountDominant(tools::StringOf(dominant));
}

void Summary::Add(const ResultReader::Result& response) {
  ++cases_;
  if (!response.grouped) {
    ++malformed_;
    return;
  }
  ++grouped_;
  if (response.spell.success) ++successful_;
  bool anyError = false;
  const auto countErrors = [&](const ResultReader::Record& record) {
    for (size_t i = 0; i < record.errorCount; ++i) {
      anyError = true;
      CountError(record.errors[i].field, record.errors[i].message);
    }
  };
  countErrors(response.spell);
  // Records past episodeCount are kept from earlier responses for their buffers and must not be
  // counted.
  for (size_t i = 0; i < response.episodeCount; ++i) countErrors(response.episodes[i]);
  if (anyError) ++withErrors_;
  // The root's dominant service line, when it has the member at all, else
  // the first episode's.
  std::string_view dominant;
  // hasDominant, not an empty text, decides: a root with the number 5 there has an empty text, and
  // the case counts under the empty key even if the first episode names a service line.
  if (response.spell.hasDominant) {
    dominant = response.spell.dominant;
  } else if (response.episodeCount != 0) {
    dominant = response.episodes[0].dominant;
  }
  CountDominant(dominant);
}

// The case stays out of the grouped count and gets no dominant service line, which keeps those two
// totals in step.
void Summary::AddRefused(std::string_view field, std::string_view message) {
  ++cases_;
  ++withErrors_;
  CountError(field, message);
}

void Summary::AddMalformed() {
  ++cases_;
  ++malformed_;
}

// Sets *any but never clears it, so the caller can pass the same flag for several records. A
// missing "Errors", or one that is not an array, adds nothing.
void Summary::CountErrors(const rapidjson::Value& record, bool* any) {
  const rapidjson::Value* errors = tools::FindMember(record, ResponseMember::kErrors);
  if (errors == nullptr || !errors->IsArray()) return;
  for (const rapidjson::Value& error : errors->GetArray()) {
    *any = true;
    CountError(tools::StringOf(tools::FindMember(error, ResponseMember::kErrorField)), tools::StringOf(tools::FindMember(error, ResponseMember::kErrorMessage)));
  }
}

void Summary::Merge(const Summary& other) {
  cases_ += other.cases_;
  grouped_ += other.grouped_;
  successful_ += other.successful_;
  withErrors_ += other.withErrors_;
  malformed_ += other.malformed_;
  // A key not met here starts at zero: A 2 merged with A 3 and B 1 gives A 5 and B 1. Plain sums
  // are right as long as no case was counted in both summaries.
  for (const auto& [key, count] : other.errors_) errors_[key] += count;
  for (const auto& [key, count] : other.dominant_) dominant_[key] += count;
}

std::string Summary::Text(double seconds) const {
  std::string text = "krv-group: summary\n";
  text += CountLine("cases read", cases_);
  text += CountLine("grouped", grouped_);
  text += CountLine("successful", successful_);
  text += CountLine("with errors", withErrors_);
  text += CountLine("malformed requests", malformed_);
  if (!errors_.empty()) {
    text += "  most frequent errors:\n";
    for (const auto& [key, count] : Top(errors_, kTopCount)) {
      text += EntryLine(count, key->first + " " + key->second);
    }
  }
  if (!dominant_.empty()) {
    text += "  most frequent dominant service lines:\n";
    for (const auto& [key, count] : Top(dominant_, kTopCount)) {
      // The empty key stands for grouped cases without a dominant service line and needs a visible
      // name here; the JSON report leaves it as an empty text.
      text += EntryLine(count, key->empty() ? std::string("(none)") : *key);
    }
  }
  char line[128];
  std::snprintf(line, sizeof line, "  %-22s %10.3f s, %.0f cases/s\n", "elapsed", seconds,
                Rate(cases_, seconds));
  text += line;
  return text;
}

std::string Summary::Json(double seconds) const {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  // Passing the length keeps a text whole even when it contains a zero character.
  auto text = [&](const std::string& value) {
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  writer.StartObject();
  writer.Key("CasesRead");
  writer.Uint64(cases_);
  writer.Key("Grouped");
  writer.Uint64(grouped_);
  writer.Key("Successful");
  writer.Uint64(successful_);
  writer.Key("WithErrors");
  writer.Uint64(withErrors_);
  writer.Key("Malformed");
  writer.Uint64(malformed_);
  writer.Key("Errors");
  writer.StartArray();
  for (const auto& [key, count] : Top(errors_, kTopCount)) {
    writer.StartObject();
    writer.Key("Field");
    text(key->first);
    writer.Key("Message");
    text(key->second);
    writer.Key("Count");
    writer.Uint64(count);
    writer.EndObject();
  }
  writer.EndArray();
  writer.Key("DominantServiceLines");
  writer.StartArray();
  for (const auto& [key, count] : Top(dominant_, kTopCount)) {
    writer.StartObject();
    writer.Key("DominantServiceLine");
    text(*key);
    writer.Key("Count");
    writer.Uint64(count);
    writer.EndObject();
  }
  writer.EndArray();
  writer.Key("ElapsedSeconds");
  writer.Double(seconds);
  writer.Key("CasesPerSecond");
  writer.Double(Rate(cases_, seconds));
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace krv::group
