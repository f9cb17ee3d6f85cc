#ifndef KRV_TOOLS_KRV_GROUP_EXPLANATION_TEXT_H_
#define KRV_TOOLS_KRV_GROUP_EXPLANATION_TEXT_H_

#include <string>
#include <string_view>

#include "common/json.h"

namespace krv::group {

// The explain document of CS_Explain as text for a terminal: the response in
// brief, then one block per episode (its checks, DGVP, the rows that gave
// each service line with the codes that made their conditions hold, the
// why-not rows asked for, the dominance ranking with its runners-up, NPoC and
// output codes), then the spell's dominance. `label` names the case.
std::string ExplanationText(const rapidjson::Value& document, std::string_view label);

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_EXPLANATION_TEXT_H_
