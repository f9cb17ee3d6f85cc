#include "table_set_child.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/tool_error.h"
#include "host/export_call.h"
#include "host/plugin_session.h"
#include "processor_krv.h"

namespace krv::serve {

namespace {

constexpr size_t kHeader = 8;
// The child's first buffer; the export's count sizes the second.
constexpr size_t kFirstCapacity = 16 * 1024;

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool ReadAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteFrame(int fd, std::string_view first, std::string_view rest = {}) {
  uint64_t length = first.size() + rest.size();
  char header[kHeader];
  for (size_t i = 0; i < kHeader; ++i) header[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  return WriteAll(fd, header, kHeader) && WriteAll(fd, first.data(), first.size()) &&
         WriteAll(fd, rest.data(), rest.size());
}

// A frame of at most `limit` bytes; nothing for a longer one or a closed socket.
std::optional<std::string> ReadFrame(int fd, size_t limit) {
  unsigned char header[kHeader];
  if (!ReadAll(fd, reinterpret_cast<char*>(header), kHeader)) return std::nullopt;
  uint64_t length = 0;
  for (size_t i = 0; i < kHeader; ++i) length |= static_cast<uint64_t>(header[i]) << (8 * i);
  if (length > limit) return std::nullopt;
  std::string frame(static_cast<size_t>(length), '\0');
  if (!ReadAll(fd, frame.data(), frame.size())) return std::nullopt;
  return frame;
}

std::optional<size_t> Count(const char* text) {
  size_t value = 0;
  const char* end = text + std::strlen(text);
  auto [stop, failed] = std::from_chars(text, end, value);
  if (failed != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

std::unique_ptr<TableSetChild> TableSetChild::Start(const std::string& program, const std::string& folder,
                                                    size_t maxRequest, size_t maxResponse,
                                                    std::vector<std::string>* messages) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    throw tools::ToolError(std::string("cannot start the process for --against: ") + std::strerror(errno));
  }
  const std::string request = std::to_string(maxRequest);
  const std::string response = std::to_string(maxResponse);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(sockets[0]);
    ::close(sockets[1]);
    throw tools::ToolError(std::string("cannot start the process for --against: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // Only what is safe between fork and exec: the child must not outlive
    // the server, and its standard output is the server's, kept for the
    // address line.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // The server blocks its stop signals for the thread that waits for
    // them; the child takes them as any program does.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(sockets[1], STDIN_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    const char* argv[] = {program.c_str(), kChildMode.data(), folder.c_str(), request.c_str(), response.c_str(),
                          nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(sockets[1]);
  std::unique_ptr<TableSetChild> child(new TableSetChild(pid, sockets[0], folder, maxResponse));
  // The first frame: "1" or "0", then the prepare messages, one a line.
  const std::optional<std::string> prepared = ReadFrame(child->socket_, 1 << 20);
  if (!prepared || prepared->empty()) {
    throw tools::ToolError("the process for --against " + folder + " ended before it prepared the tables");
  }
  std::string_view text = std::string_view(*prepared).substr(1);
  messages->clear();
  while (!text.empty()) {
    const size_t end = text.find('\n');
    messages->emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  if ((*prepared)[0] != '1') {
    std::string reasons;
    for (const std::string& message : *messages) reasons += "\n  " + message;
    throw tools::ToolError("the tables of --against " + folder + " could not be prepared" + reasons);
  }
  return child;
}

TableSetChild::~TableSetChild() {
  // The end of the socket ends the child; it holds nothing to save.
  ::close(socket_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::optional<TableSetChild::Answer> TableSetChild::Process(std::string_view request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!WriteFrame(socket_, request)) return std::nullopt;
  // "R" and the response, or "L" and a length in digits.
  std::optional<std::string> frame = ReadFrame(socket_, maxResponse_ + 1);
  if (!frame || frame->empty()) return std::nullopt;
  Answer answer;
  if ((*frame)[0] == 'L') {
    const std::optional<size_t> length = Count(frame->c_str() + 1);
    if (!length) return std::nullopt;
    answer.refusedLength = *length;
    return answer;
  }
  if ((*frame)[0] != 'R') return std::nullopt;
  frame->erase(0, 1);
  answer.response = std::move(*frame);
  return answer;
}

int TableSetChild::ChildMain(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string folder = argv[2];
  const std::optional<size_t> maxRequest = Count(argv[3]);
  const std::optional<size_t> maxResponse = Count(argv[4]);
  if (!maxRequest || !maxResponse) return 2;
  const int fd = STDIN_FILENO;
  const host::PrepareReport report = host::PluginSession::Prepare(folder);
  std::string messages;
  for (const std::string& message : report.messages()) messages += message + "\n";
  if (!messages.empty()) messages.pop_back();
  if (!WriteFrame(fd, report.prepared() ? "1" : "0", messages) || !report.prepared()) return 1;

  host::ExportCall call(&CS_Process, kFirstCapacity, host::ExportCall::LimitForLength(*maxResponse));
  while (true) {
    // A request longer than the server takes is no request of the server's.
    std::optional<std::string> request = ReadFrame(fd, *maxRequest);
    if (!request) return 0;
    // As the server gives the plug-in a body: one with a NUL is no JSON text.
    if (request->find('\0') != std::string::npos) request->clear();
    host::ExportCall::Answer answer;
    try {
      answer = call.Process(request->c_str());
    } catch (const host::ExportCall::NoAnswer&) {
      return 1;  // the parent sees the child gone
    }
    const bool sent = answer.refusedLength != 0 ? WriteFrame(fd, "L", std::to_string(answer.refusedLength))
                                                : WriteFrame(fd, "R", answer.response);
    if (!sent) return 0;
  }
}

}  // namespace krv::serve
