#ifndef KRV_TOOLS_KRV_GROUP_COMPARE_SUMMARY_H_
#define KRV_TOOLS_KRV_GROUP_COMPARE_SUMMARY_H_

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

namespace krv::group {

struct ComparedCase;

// compare's counts: the cases compared, those that differ, per item the
// cases in which it changed, and the moves of the dominant service line
// (of the spell or of an episode, from, to). Not thread-safe: counted by
// the one stage that takes the cases in order.
class CompareSummary {
 public:
  void CountCase() { ++cases_; }
  // A case that differs, with its changes.
  void Add(const ComparedCase& d);

  uint64_t changed() const { return changed_; }

  // The summary for standard error, naming the two table sets.
  std::string Text(const std::string& before, const std::string& after) const;
  // The summary as one JSON line (for --summary).
  std::string Json() const;

 private:
  uint64_t cases_ = 0, changed_ = 0;
  std::map<std::string, uint64_t> items_;  // changed cases per item
  // Moves of the dominant service line: (spell or episode, from, to).
  std::map<std::tuple<std::string, std::string, std::string>, uint64_t> moves_;
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_COMPARE_SUMMARY_H_
