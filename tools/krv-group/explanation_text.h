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
//
// No text of the document can end a line of it or reach the terminal as a
// control: a backslash, control characters (C0, DEL, C1), bidirectional
// overrides and bytes that are not UTF-8 are shown as escapes (\\, \n,
// \x1b, \u202e ...), and a quote within quotes as \". A text of the case that
// stands bare (an Id, a code, a service line) is shown quoted, with those
// escapes, when it holds anything but what a plain code holds (a space, a
// quote, a mark such as "(" or ","). Plain texts show as they are, and so
// do the backslashes of `label` (a path as given, on Windows too).
std::string ExplanationText(const rapidjson::Value& document, std::string_view label);

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_EXPLANATION_TEXT_H_
