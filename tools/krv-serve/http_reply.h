#ifndef KRV_TOOLS_KRV_SERVE_HTTP_REPLY_H_
#define KRV_TOOLS_KRV_SERVE_HTTP_REPLY_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krv::serve {

// The answer to one request, whatever transport sends it: a status, headers
// and a body. The transport adds Content-Length and either "Connection:
// close" or its keep-alive offer, and the server's own default headers; a
// handler sets everything else.
//
// The body is owned (`body`) or borrowed (SetBorrowedContent: text that
// outlives the server, such as the compiled page or the schema read once).
// `close` asks the transport to close the connection after this reply (a
// refusal whose request body is left unread). Not thread-safe: one handler
// fills it, then the transport sends it.
class HttpReply {
 public:
  using Header = std::pair<std::string, std::string>;

  int status = 200;
  std::vector<Header> headers;  // besides those the transport adds
  std::string body;
  bool close = false;

  // Sets the body and its Content-Type.
  void SetContent(std::string text, std::string_view contentType);
  void SetBorrowedContent(std::string_view text, std::string_view contentType);

  // Replaces every header `name` (compared without regard to case) by one.
  void SetHeader(std::string_view name, std::string_view value);

  // The body as sent: the borrowed text when there is one, else `body`.
  std::string_view content() const { return borrowed_ ? borrowedBody_ : std::string_view(body); }

  // A refusal of the server's own: `status` with the JSON object
  // {"Error": message}, a control character of `message` written as a space
  // so that the message stays one line.
  void Refuse(int status, std::string_view message);
  // The same, and the connection closes after it.
  void RefuseAndClose(int status, std::string_view message);

  // Empties the reply for the next request, keeping its storage.
  void Clear();

 private:
  bool borrowed_ = false;
  std::string_view borrowedBody_;
};

// The body of every refusal the server makes itself: the JSON object
// {"Error": message}, a control character of `message` written as a space
// so that the message stays one line.
std::string ErrorDocument(std::string_view message);

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_HTTP_REPLY_H_
