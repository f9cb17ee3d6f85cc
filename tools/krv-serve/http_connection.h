#ifndef KRV_TOOLS_KRV_SERVE_HTTP_CONNECTION_H_
#define KRV_TOOLS_KRV_SERVE_HTTP_CONNECTION_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_memory_budget.h"
#include "http_reply.h"
#include "http_request.h"
#include "http_route.h"

namespace krv::serve {

class HttpTransport;

// One accepted connection of HttpTransport, from its first byte to its
// close: reads each request's head and body within their limits and the
// request's deadline, hands the request to the service and its route, and
// sends the reply in one write; between requests it waits for the next one
// for the idle time. A `busy` connection (one over the transport's bound)
// is answered 503 and closed, and so is a request whose body would pass
// the transport's budget of bodies; a request for a worker while the
// replies waiting for slow readers fill theirs is answered 503.
//
// Owned by the asynchronous operations in flight (shared_from_this); its
// socket, and everything here but the request and reply while a worker
// holds them, is used only on the connection's strand. The transport must
// outlive it.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(boost::asio::ip::tcp::socket socket, HttpTransport& transport, bool busy);
  ~HttpConnection();

  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Begins serving, on the connection's strand; call once.
  void Start();

  // Ends the connection soon, from any thread: at once when it waits or
  // reads, after its reply when a worker holds its request.
  void Close();

 private:
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  void Begin();
  void AwaitRequest();
  void ReadHead();
  void OnHead(const boost::system::error_code& error);
  void RefuseHead();
  void TakeHead();
  void Route();
  void ReadBody();
  void OnBody(const boost::system::error_code& error);
  void Handle();
  void RefuseBusy(bool close);
  void ReleaseBody();
  void ReleaseHeld();
  void RunHandler();
  void Send();
  void OnSent(const boost::system::error_code& error, bool close);
  void Finish();
  void Drain();

  HttpTransport& transport_;
  const bool busy_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  HttpRequest request_;
  HttpReply reply_;
  const HttpRoute* route_ = nullptr;
  // The reply's head, made anew for each reply in the same storage.
  std::string head_;
  std::vector<std::pair<std::string_view, std::string_view>> lines_;
  std::array<char, 24> length_{};
  size_t served_ = 0;
  size_t drained_ = 0;
  bool keepAlive_ = false;
  bool bodyLeft_ = false;  // the request has a body that is not read
  bool working_ = false;   // a worker holds the request, until its reply is written
  // The request's body and its reply in the transport's budgets: the body
  // from before it is read until the reply is made, the reply from then
  // until it is written.
  HttpMemoryBudget::Hold bodyHold_;
  HttpMemoryBudget::Hold replyHold_;
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_HTTP_CONNECTION_H_
