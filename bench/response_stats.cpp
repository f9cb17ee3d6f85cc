/*
 * Parses grouping responses one at a time and adds what it finds to running counters, which can be
 * rendered at any point as a JSON object or a single readable line. Every response counts as a
 * case, but one without an episode array goes no further than the malformed count. The shares are
 * worked out only when rendering, so the counters stay plain sums.
 */
#include "response_stats.h"

#include <cstdio>

#include "grouping/response_member.h"
#include "util/json.h"

namespace krv::bench {

namespace {

// Returns null for a non-object as well as for an absent name, because rapidjson's FindMember may
// only be called on an object. Callers can therefore pass any parsed value and need just one null
// check.
const rapidjson::Value* Member(const rapidjson::Value& object, std::string_view name) {
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(rapidjson::Value(rapidjson::StringRef(name.data(), name.size())));
  return it == object.MemberEnd() ? nullptr : &it->value;
}

bool HasServiceLine(const rapidjson::Value& episode) {
  const rapidjson::Value* lines = Member(episode, ResponseMember::kServiceLine);
  if (lines != nullptr && lines->IsArray() && !lines->Empty()) return true;
  const rapidjson::Value* dominant = Member(episode, ResponseMember::kDominantServiceLine);
  return dominant != nullptr && dominant->IsString() && dominant->GetStringLength() > 0;
}

// An empty whole gives 0 instead of a division by zero, which would print "nan" and make the JSON
// invalid.
double Share(int64_t part, int64_t whole) {
  return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

}  // namespace

void ResponseStats::Add(std::string_view response, bool firstEpisodeOnly) {
  ++cases_;
  rapidjson::Document document;
  document.Parse(response.data(), response.size());
  // Empty text is a parse error and "{}" has no episodes, so both end up as malformed.
  const rapidjson::Value* episodes = document.HasParseError() ? nullptr : Member(document, ResponseMember::kEpisodes);
  if (episodes == nullptr || !episodes->IsArray()) {
    ++malformed_;
    return;
  }
  const rapidjson::Value* success = Member(document, ResponseMember::kSuccess);
  if (success != nullptr && success->IsTrue()) ++successfulCases_;
  if (const rapidjson::Value* errors = Member(document, ResponseMember::kErrors);
      errors != nullptr && errors->IsArray()) {
    errors_ += errors->Size();
  }
  rapidjson::SizeType count = episodes->Size();
  // With the flag set, three episodes count as one, while an empty array still counts none.
  if (firstEpisodeOnly && count > 1) count = 1;
  for (rapidjson::SizeType i = 0; i < count; ++i) {
    const rapidjson::Value& episode = (*episodes)[i];
    ++episodes_;
    const rapidjson::Value* episodeSuccess = Member(episode, ResponseMember::kSuccess);
    const bool successful = episodeSuccess != nullptr && episodeSuccess->IsTrue();
    const bool withLine = HasServiceLine(episode);
    successfulEpisodes_ += successful ? 1 : 0;
    episodesWithServiceLine_ += withLine ? 1 : 0;
    // Counted separately because the overlap cannot be derived from the two totals above.
    successfulWithServiceLine_ += successful && withLine ? 1 : 0;
    const rapidjson::Value* errors = Member(episode, ResponseMember::kErrors);
    if (errors == nullptr || !errors->IsArray()) continue;
    errors_ += errors->Size();
    bool missing = false;
    // An episode with three errors, two of them with this prefix, adds 3 to errors_, 2 to
    // missingItemErrors_ and 1 to episodesWithMissingItemErrors_.
    for (const rapidjson::Value& error : errors->GetArray()) {
      const rapidjson::Value* message = Member(error, ResponseMember::kErrorMessage);
      if (message != nullptr && message->IsString() &&
          std::string_view(message->GetString()).starts_with("Episode does not contain field")) {
        ++missingItemErrors_;
        missing = true;
      }
    }
    if (missing) ++episodesWithMissingItemErrors_;
  }
}

// The text must end in the closing brace, since the replay program removes the last character to
// append its own field. With 8 episodes, 4 successful, 5 with a line and 3 both, the shares are
// 0.6250, 0.5000 and 0.7500.
std::string ResponseStats::Json() const {
  char text[1024];
  std::snprintf(text, sizeof text,
                "{\"cases\":%lld,\"malformed\":%lld,\"successful_cases\":%lld,\"episodes\":%lld,"
                "\"successful_episodes\":%lld,\"episodes_with_service_line\":%lld,\"errors\":%lld,"
                "\"missing_item_errors\":%lld,\"episodes_with_missing_item_errors\":%lld,"
                "\"service_line_share\":%.4f,\"valid_episode_share\":%.4f,"
                "\"service_line_share_of_successful\":%.4f}",
                static_cast<long long>(cases_), static_cast<long long>(malformed_),
                static_cast<long long>(successfulCases_), static_cast<long long>(episodes_),
                static_cast<long long>(successfulEpisodes_), static_cast<long long>(episodesWithServiceLine_),
                static_cast<long long>(errors_), static_cast<long long>(missingItemErrors_),
                static_cast<long long>(episodesWithMissingItemErrors_), Share(episodesWithServiceLine_, episodes_),
                Share(successfulEpisodes_, episodes_), Share(successfulWithServiceLine_, successfulEpisodes_));
  return text;
}

std::string ResponseStats::Text() const {
  char text[256];
  std::snprintf(text, sizeof text,
                "%lld cases, %lld episodes grouped, %.1f %% of them passing their checks, %.1f %% with at least "
                "one service line\n",
                static_cast<long long>(cases_), static_cast<long long>(episodes_),
                100 * Share(successfulEpisodes_, episodes_), 100 * Share(episodesWithServiceLine_, episodes_));
  return text;
}

}  // namespace krv::bench
