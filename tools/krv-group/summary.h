#ifndef KRV_TOOLS_KRV_GROUP_SUMMARY_H_
#define KRV_TOOLS_KRV_GROUP_SUMMARY_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "response_scanner.h"
#include "result_reader.h"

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

  // Counts one case from its response text, as Add would count its parsed
  // document, from a scan of the bytes (ResponseScanner); a response that
  // the scan declines is parsed and counted by Add.
  void AddResponse(std::string_view response);
  // Counts one case from its parsed response.
  void Add(const rapidjson::Value& response);
  // Counts one case from what ResultReader read of its response, as Add
  // would count the parsed response (the CSV routes read each response once
  // for both their rows and the summary).
  void Add(const ResultReader::Result& response);
  // Counts one case that the tool itself could not group (its response
  // would exceed the limit, its spell has too many rows): not grouped, with
  // one error `field` `message`.
  void AddRefused(std::string_view field, std::string_view message);
  // Counts one case whose input was malformed (an overlong line, a broken
  // CSV row), as a "{}" answer is counted.
  void AddMalformed();
  void Merge(const Summary& other);

  uint64_t cases() const { return cases_; }
  using ErrorKey = std::pair<std::string, std::string>;  // "Field", "Message"
  // Orders keys as the pairs of their texts, so that a response's views
  // find their entry without building strings.
  struct ErrorLess {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return std::pair<std::string_view, std::string_view>(a.first, a.second) <
             std::pair<std::string_view, std::string_view>(b.first, b.second);
    }
  };

  // Every count, not only the most frequent ones, for hosts that add up the
  // summaries of many runs.
  uint64_t grouped() const { return grouped_; }
  uint64_t successful() const { return successful_; }
  uint64_t withErrors() const { return withErrors_; }
  uint64_t malformed() const { return malformed_; }
  const std::map<ErrorKey, uint64_t, ErrorLess>& errors() const { return errors_; }
  const std::map<std::string, uint64_t, std::less<>>& dominantServiceLines() const { return dominant_; }

  // The same counts (the scanner's buffers aside).
  bool operator==(const Summary& other) const;

  // The report for people, several lines ending in a line feed.
  std::string Text(double seconds) const;
  // The same as one JSON object, with a final line feed.
  std::string Json(double seconds) const;

 private:
  void CountErrors(const rapidjson::Value& record, bool* any);
  void CountError(std::string_view field, std::string_view message);
  void CountDominant(std::string_view dominant);
  void AddDocument(std::string_view response);

  uint64_t cases_ = 0;
  uint64_t grouped_ = 0;
  uint64_t successful_ = 0;
  uint64_t withErrors_ = 0;
  uint64_t malformed_ = 0;
  std::map<ErrorKey, uint64_t, ErrorLess> errors_;
  std::map<std::string, uint64_t, std::less<>> dominant_;
  ResponseScanner scanner_;
  ResponseScanner::Facts facts_;
};

}  // namespace krv::group

#endif  // KRV_TOOLS_KRV_GROUP_SUMMARY_H_
