#ifndef KRV_TOOLS_KRV_GROUP_CASE_COMPARISON_H_
#define KRV_TOOLS_KRV_GROUP_CASE_COMPARISON_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krv::group {

// One result of a case that differs between two responses to the same
// request. `episode` is null for the spell's own results.
struct ResultChange {
  std::optional<size_t> episode;
  std::string item;  // "Success", "DominantServiceLine", "DominantNpoc", "ServiceLine", "Errors", "Response"
  std::string before, after;
};

// What differs between two responses to one request: success, dominant
// service line, NPoC, service lines (joined with ";") and errors, of the
// spell and of each episode, in that order. Two responses that differ only
// in what none of these show give one change of the item "Response". Empty
// when the responses are the same bytes.
std::vector<ResultChange> CompareResponses(std::string_view before, std::string_view after);

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_CASE_COMPARISON_H_
