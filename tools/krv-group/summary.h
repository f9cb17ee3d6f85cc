#ifndef KRV_TOOLS_KRV_GROUP_SUMMARY_H_
#define KRV_TOOLS_KRV_GROUP_SUMMARY_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"

namespace krv::group {

// Counts over the responses of a run, for the closing report. One Summary per
// worker thread, merged at the end; not thread-safe itself.
//
// A case is "grouped" when its response has "Episodes" (the plug-in reached
// the spell), "successful" when the response root says "Success": true, and
// "with errors" when the root or any episode carries an error. A response
// "{}" is a malformed request. The dominant service line of a case is the
// root's "DominantServiceLine" when the response has one (APC), else the
// first episode's (NAC).
class Summary {
 public:
  // How many of the most frequent errors and service lines are reported.
  static constexpr size_t kTopCount = 10;

  // Counts one case from its response text.
  void AddResponse(std::string_view response);
  // Counts one case from its parsed response.
  void Add(const rapidjson::Value& response);
  // Counts one case that the tool itself could not group (its response
  // would exceed the limit, its spell has too many rows): not grouped, with
  // one error `field` `message`.
  void AddRefused(std::string_view field, std::string_view message);
  // Counts one case whose input was malformed (an overlong line, a broken
  // CSV row), as a "{}" answer is counted.
  void AddMalformed();
  void Merge(const Summary& other);

  uint64_t cases() const { return cases_; }

  // The report for people, several lines ending in a line feed.
  std::string Text(double seconds) const;
  // The same as one JSON object, with a final line feed.
  std::string Json(double seconds) const;

 private:
  using ErrorKey = std::pair<std::string, std::string>;  // "Field", "Message"

  void CountErrors(const rapidjson::Value& record, bool* any);

  uint64_t cases_ = 0;
  uint64_t grouped_ = 0;
  uint64_t successful_ = 0;
  uint64_t withErrors_ = 0;
  uint64_t malformed_ = 0;
  std::map<ErrorKey, uint64_t> errors_;
  std::map<std::string, uint64_t> dominant_;
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_SUMMARY_H_
