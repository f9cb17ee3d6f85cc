#ifndef KRV_TOOLS_KRV_GROUP_TABLE_SET_ANSWER_H_
#define KRV_TOOLS_KRV_GROUP_TABLE_SET_ANSWER_H_

#include <cstdint>
#include <string>

namespace krv::host {
struct Case;
class ExportCall;
}  // namespace krv::host

namespace krv::group {

// What one table set answered for a case in compare: its response, or, for
// a response over a thread's share, the line that grouping writes in its
// place. Two refused answers are the same whatever their lengths: neither
// set's results can be seen.
struct TableSetAnswer {
  std::string text;
  bool refused = false;
  uint64_t refusedLength = 0;  // known only in the pass that refused it

  bool SameAs(const TableSetAnswer& other) const {
    if (refused || other.refused) return refused && other.refused;
    return text == other.text;
  }

  // The answer of the prepared set to `c`'s request, through `buffer` (the
  // calling thread's own). Throws tools::ToolError when the plug-in answers
  // nothing.
  static TableSetAnswer Group(const host::Case& c, host::ExportCall& buffer);
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_TABLE_SET_ANSWER_H_
