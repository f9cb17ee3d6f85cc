#ifndef KRV_TOOLS_KRV_SERVE_TABLE_SET_CHILD_H_
#define KRV_TOOLS_KRV_SERVE_TABLE_SET_CHILD_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krv::serve {

// A second table set, prepared in a process of its own: the plug-in holds
// one table set per process, so `krv-serve --against NEW` runs itself again
// in a hidden child mode (ChildMain) that prepares NEW and answers requests
// with it. Parent and child talk over a socket pair in frames of an 8-byte
// little-endian length and that many bytes: the parent sends a request, the
// child answers "R" and the response, or "L" and the length of a response
// over the limit. The child dies with the parent (a parent-death signal,
// and the end of the socket), and reads no frame longer than the longest
// request the server takes; the parent reads none longer than an answer of
// the response limit.
//
// Process may be called from any thread: requests go one at a time.
class TableSetChild {
 public:
  // The hidden first argument of the child mode.
  static constexpr std::string_view kChildMode = "--serve-table-set-child";

  struct Answer {
    std::string response;
    uint64_t refusedLength = 0;  // a response over maxResponse was not sent
  };

  // Starts `program` (this executable) in the child mode for `folder` and
  // waits for its preparation. The child's prepare messages go to
  // *messages. Throws tools::ToolError when the child cannot be started or
  // the set cannot be prepared (with the plug-in's reasons).
  static std::unique_ptr<TableSetChild> Start(const std::string& program, const std::string& folder,
                                              size_t maxRequest, size_t maxResponse,
                                              std::vector<std::string>* messages);
  ~TableSetChild();
  TableSetChild(const TableSetChild&) = delete;
  TableSetChild& operator=(const TableSetChild&) = delete;

  // The second set's answer to `request`, or nothing when the child is gone.
  std::optional<Answer> Process(std::string_view request);

  const std::string& folder() const { return folder_; }

  // The child mode: argv after the mode's name is FOLDER MAX_REQUEST
  // MAX_RESPONSE; the socket is standard input. Returns the exit status.
  static int ChildMain(int argc, char** argv);

 private:
  TableSetChild(pid_t pid, int socket, std::string folder, size_t maxResponse)
      : pid_(pid), socket_(socket), folder_(std::move(folder)), maxResponse_(maxResponse) {}

  pid_t pid_;
  int socket_;
  std::string folder_;
  size_t maxResponse_;
  std::mutex mutex_;
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_TABLE_SET_CHILD_H_
