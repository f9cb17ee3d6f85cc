#ifndef KRV_TOOLS_COMMON_NEAREST_NAME_H_
#define KRV_TOOLS_COMMON_NEAREST_NAME_H_

#include <span>
#include <string>
#include <string_view>

namespace krv::tools {

// The candidate that `name` most likely meant, for a "did you mean" hint:
// one that differs only in letter case, else the closest within a couple of
// edits (one for short names), letter case aside. Empty when none is that
// close. Ties go to the earlier candidate.
std::string NearestName(std::string_view name, std::span<const std::string> candidates);

}  // namespace krv::tools

#endif  // KRV_TOOLS_COMMON_NEAREST_NAME_H_
