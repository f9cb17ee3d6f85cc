#ifndef KRV_TOOLS_KRV_GROUP_EXPLAIN_COMMAND_H_
#define KRV_TOOLS_KRV_GROUP_EXPLAIN_COMMAND_H_

#include <cstdint>
#include <string>
#include <vector>

namespace krv::group {

// "krv-group explain": one case explained by the plug-in (CS_Explain), as
// text or (--json) as the export's document. argv[1] is "explain". Returns
// the exit status: 0 explained, 1 the tables could not be prepared, 2 usage
// or input/output error (reported on standard error).
int RunExplain(int argc, char** argv);

// The text of a request with the root member "WhyNot" set to `whyNot` (one
// entry "all" asks for every service line); the text unchanged when it is
// not a JSON object or `whyNot` is empty.
std::string WithWhyNot(const std::string& request, const std::vector<std::string>& whyNot);

// CS_Explain's whole answer to `request`. Throws tools::ToolError when the plug-in
// answers nothing or the answer is longer than `limit` bytes.
std::string ExplainRequest(const std::string& request, uint64_t limit);

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_EXPLAIN_COMMAND_H_
