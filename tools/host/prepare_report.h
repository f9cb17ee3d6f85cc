#ifndef KRV_TOOLS_HOST_PREPARE_REPORT_H_
#define KRV_TOOLS_HOST_PREPARE_REPORT_H_

#include <string>
#include <string_view>
#include <vector>

namespace krv::host {

// What one CS_Prepare said, and the one wording in which the tools report
// it: whether it succeeded, the directory text it was given, and the lines
// of CS_LastPrepareMessage (why it failed, and warnings that did not fail
// it). A value; it holds no reference to the plug-in, whose message it
// copies, and may be read from any thread.
class PrepareReport {
 public:
  // Whether a failure that the plug-in gave no reason for says so. krv-group
  // (grouping, schema) and krv-serve say it; krv-group's explain and compare
  // have always printed the first line alone, and keep doing so.
  enum class NoReason { kSay, kLeaveOut };

  // `message` is CS_LastPrepareMessage's text, or null for none; it is cut
  // into lines at '\n', a line's trailing '\r' is dropped, and so are empty
  // lines.
  PrepareReport(bool prepared, std::string directory, const char* message);

  bool prepared() const { return prepared_; }
  // The directory exactly as CS_Prepare was given it.
  const std::string& directory() const { return directory_; }
  const std::vector<std::string>& messages() const { return messages_; }

  // The failure, ready to print after "PROGRAM: " and to end with a line
  // feed (as a tools::ToolError's message is printed): the first line names
  // the directory, and every reason follows on a line of its own that starts
  // with "PROGRAM:   ".
  std::string Failure(std::string_view program, NoReason noReason) const;
  // Failure's lines on standard error, after "PROGRAM: ".
  void PrintFailure(std::string_view program, NoReason noReason) const;
  // The warnings of a successful preparation on standard error, one
  // "PROGRAM: tables: LINE" each.
  void PrintWarnings(std::string_view program) const;

 private:
  bool prepared_;
  std::string directory_;
  std::vector<std::string> messages_;
};

}  // namespace krv::host

#endif  // KRV_TOOLS_HOST_PREPARE_REPORT_H_
