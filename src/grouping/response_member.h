#ifndef KRV_GROUPING_RESPONSE_MEMBER_H_
#define KRV_GROUPING_RESPONSE_MEMBER_H_

#include <string_view>

namespace krv {

// The member names of a response document: the response and schema writers
// write them, and the tools that read responses find them here, so that no
// second copy can drift. The names of a mode's own output items are among
// them; which of those each mode writes is in its requirements below.
struct ResponseMember {
  // Of the root and of each episode.
  static constexpr std::string_view kSuccess = "Success";
  static constexpr std::string_view kErrors = "Errors";
  static constexpr std::string_view kId = "Id";
  // Of the root: the episodes' results.
  static constexpr std::string_view kEpisodes = "Episodes";
  // The output items of the modes.
  static constexpr std::string_view kDominantNpoc = "DominantNpoc";
  static constexpr std::string_view kDominantServiceLine = "DominantServiceLine";
  static constexpr std::string_view kServiceLine = "ServiceLine";
  // Of each element of "Errors" ("Section" only where it differs from the
  // record that holds the list).
  static constexpr std::string_view kErrorField = "Field";
  static constexpr std::string_view kErrorMessage = "Message";
  static constexpr std::string_view kErrorValue = "Value";
  static constexpr std::string_view kErrorIndex = "Index";
  static constexpr std::string_view kErrorSection = "Section";
};

}  // namespace krv

#endif  // KRV_GROUPING_RESPONSE_MEMBER_H_
