#include "http_connection.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>

#include "http_transport.h"

namespace krv::serve {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// After a reply that closes the connection, what the client still sends (a
// body the server refused unread, the rest of an oversized head) is read and
// dropped for this long, or this much, so that closing does not reset the
// connection before the client has read the reply.
constexpr auto kDrainTime = std::chrono::milliseconds(1000);
constexpr size_t kDrainBytes = 8 * 1024 * 1024;
constexpr size_t kReadSize = 16 * 1024;

constexpr const char kBusyMessage[] = "the server is busy: try again in a moment";

std::string_view Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool NameBefore(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

// A failure of the request's own bytes, as opposed to the connection's
// (closed, reset, out of time), which gets no answer.
bool IsMalformed(const boost::system::error_code& error) {
  return error.category() == beast::http::make_error_code(http::error::bad_method).category() &&
         error != http::error::end_of_stream && error != http::error::partial_message;
}

}  // namespace

HttpConnection::HttpConnection(tcp::socket socket, HttpTransport& transport, bool busy)
    : transport_(transport),
      busy_(busy),
      stream_(std::move(socket)),
      buffer_(transport.settings_.headLimit + kReadSize) {}

HttpConnection::~HttpConnection() { transport_.Unregister(this, busy_); }

void HttpConnection::Start() {
  net::post(stream_.get_executor(), [self = shared_from_this()] { self->Begin(); });
}

void HttpConnection::Begin() {
  if (busy_) {
    reply_.RefuseAndClose(503, kBusyMessage);
    reply_.SetHeader("Retry-After", "1");
    Send();
    return;
  }
  stream_.expires_after(transport_.settings_.requestTimeout);
  ReadHead();
}

void HttpConnection::Close() {
  net::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->working_) return;
    beast::error_code ignored;
    self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    self->stream_.close();
  });
}

void HttpConnection::AwaitRequest() {
  stream_.expires_after(transport_.settings_.idleTimeout);
  stream_.async_read_some(buffer_.prepare(kReadSize),
                          [self = shared_from_this()](const boost::system::error_code& error, size_t read) {
                            if (error) return;
                            self->buffer_.commit(read);
                            // The request's time runs from its first byte.
                            self->stream_.expires_after(self->transport_.settings_.requestTimeout);
                            self->ReadHead();
                          });
}

void HttpConnection::ReadHead() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(transport_.settings_.headLimit));
  // The body's cap is the route's business: a request to a route that reads
  // none is answered whatever length it declares.
  parser_->body_limit(boost::none);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                            self->OnHead(error);
                          });
}

void HttpConnection::OnHead(const boost::system::error_code& error) {
  if (error == http::error::header_limit) {
    RefuseHead();
    return;
  }
  if (error) {
    if (!IsMalformed(error)) return;
    reply_.RefuseAndClose(400, "the request could not be read");
    Send();
    return;
  }
  TakeHead();
  Route();
}

void HttpConnection::RefuseHead() {
  // The parser takes the request line first: until it has, the request has
  // no target, and it was the request line that was too long.
  const bool inRequestLine = parser_->get().target().empty();
  buffer_.clear();
  if (inRequestLine) {
    reply_.RefuseAndClose(414, "the request line is longer than the limit of the request's head");
  } else {
    reply_.RefuseAndClose(431, "the request's headers are larger than their limit");
  }
  Send();
}

void HttpConnection::TakeHead() {
  const auto& message = parser_->get();
  request_.Clear();
  request_.method = std::string_view(message.method_string().data(), message.method_string().size());
  const std::string_view target(message.target().data(), message.target().size());
  const size_t question = target.find('?');
  request_.path = HttpRequest::DecodePath(target.substr(0, question));
  if (question != std::string_view::npos) request_.query = target.substr(question + 1);
  for (const auto& field : message) {
    request_.headers.emplace_back(std::string_view(field.name_string().data(), field.name_string().size()),
                                  std::string_view(field.value().data(), field.value().size()));
  }
  keepAlive_ = parser_->keep_alive();
  bodyLeft_ = !parser_->is_done();
}

void HttpConnection::Route() {
  const auto& message = parser_->get();
  if (message.version() != 10 && message.version() != 11) {
    reply_.RefuseAndClose(400, "the request could not be read");
    Send();
    return;
  }
  route_ = transport_.service_.Admit(request_, reply_);
  if (route_ == nullptr) {
    Send();
    return;
  }
  if (route_->body == HttpRoute::Body::kNone || !bodyLeft_) {
    Handle();
    return;
  }
  const size_t maxBody = transport_.settings_.maxBody;
  const boost::optional<std::uint64_t> declared = parser_->content_length();
  if (declared && *declared > maxBody) {
    reply_.RefuseAndClose(413, "the request body is larger than " + std::to_string(maxBody) + " bytes");
    Send();
    return;
  }
  // Counted at the most it may be, before a byte of it is read (or 100
  // Continue invites it), so that the bodies of all connections together
  // never pass the budget.
  const size_t counted = declared ? static_cast<size_t>(*declared) : maxBody;
  if (counted > HttpTransport::kUncountedBody) {
    bodyHold_ = transport_.bodies_.TryTake(counted);
    if (!bodyHold_) {
      RefuseBusy(true);
      return;
    }
  }
  parser_->body_limit(maxBody);
  const auto expect = message.find(http::field::expect);
  if (expect != message.end() && SameName(std::string_view(expect->value().data(), expect->value().size()),
                                          "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                     [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                       if (!error) self->ReadBody();
                     });
    return;
  }
  ReadBody();
}

void HttpConnection::ReadBody() {
  http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](const boost::system::error_code& error, size_t) {
    self->OnBody(error);
  });
}

void HttpConnection::OnBody(const boost::system::error_code& error) {
  if (error == http::error::body_limit) {
    reply_.RefuseAndClose(413, "the request body is larger than " + std::to_string(transport_.settings_.maxBody) +
                                   " bytes");
    Send();
    return;
  }
  if (error) {
    if (!IsMalformed(error)) return;
    reply_.RefuseAndClose(400, "the request body could not be read");
    Send();
    return;
  }
  bodyLeft_ = false;
  request_.body = std::move(parser_->get().body());
  Handle();
}

void HttpConnection::Handle() {
  if (route_->runs == HttpRoute::Runs::kInline) {
    RunHandler();
    Send();
    return;
  }
  // Checked before a worker makes the reply: the replies made while it was
  // below the limit pass it by at most one per worker.
  if (transport_.replies_.full()) {
    RefuseBusy(false);
    return;
  }
  working_ = true;
  // The worker also begins the reply's write: the connection has no other
  // operation in flight, and nothing on its strand touches it while
  // working_ (Close leaves it be), so the reply goes out without waking an
  // I/O thread first. The guard keeps the I/O threads running until the
  // write is under way, also while the server stops.
  net::post(transport_.workers_, [self = shared_from_this(), work = net::make_work_guard(transport_.io_)]() mutable {
    self->RunHandler();
    // The body is done with once the reply is made.
    self->ReleaseBody();
    self->replyHold_ = self->transport_.replies_.Take(self->reply_.content().size());
    self->Send();
    work.reset();
  });
}

void HttpConnection::RefuseBusy(bool close) {
  if (close) {
    reply_.RefuseAndClose(503, kBusyMessage);
  } else {
    reply_.Refuse(503, kBusyMessage);
  }
  reply_.SetHeader("Retry-After", "1");
  Send();
}

void HttpConnection::ReleaseBody() {
  // What was counted is freed, not only kept for the next request: its
  // storage goes with its share of the budget.
  if (bodyHold_) {
    std::string().swap(request_.body);
    bodyHold_.Reset();
  }
}

void HttpConnection::ReleaseHeld() {
  ReleaseBody();
  if (replyHold_) {
    std::string().swap(reply_.body);
    replyHold_.Reset();
  }
}

void HttpConnection::RunHandler() {
  try {
    route_->handle(request_, reply_);
    return;
  } catch (const std::exception& exception) {
    reply_.Clear();
    try {
      reply_.Refuse(500, std::string("internal error: ") + exception.what());
      return;
    } catch (...) {
    }
  } catch (...) {
  }
  reply_.Clear();
  reply_.Refuse(500, "internal error");
}

void HttpConnection::Send() {
  ++served_;
  const auto& settings = transport_.settings_;
  const bool close = reply_.close || busy_ || !keepAlive_ || bodyLeft_ || served_ >= settings.keepAliveMax ||
                     transport_.stopping();
  const bool headOnly = request_.method == "HEAD";
  const std::string_view body = reply_.content();

  // The head as the server always wrote it: the headers in the order of
  // their names, compared without regard to case.
  lines_.clear();
  for (const auto& [name, value] : settings.defaultHeaders) lines_.emplace_back(name, value);
  for (const auto& [name, value] : reply_.headers) {
    if (!SameName(name, "Connection")) lines_.emplace_back(name, value);
  }
  const auto length = std::to_chars(length_.data(), length_.data() + length_.size(), body.size());
  lines_.emplace_back("Content-Length", std::string_view(length_.data(), static_cast<size_t>(length.ptr - length_.data())));
  if (close) {
    lines_.emplace_back("Connection", "close");
  } else {
    lines_.emplace_back("Keep-Alive", transport_.keepAliveOffer_);
  }
  if (headOnly && reply_.status == 200) lines_.emplace_back("Accept-Ranges", "bytes");
  std::stable_sort(lines_.begin(), lines_.end(), [](const auto& a, const auto& b) { return NameBefore(a.first, b.first); });

  head_.clear();
  head_ += "HTTP/1.1 ";
  head_ += std::to_string(reply_.status);
  head_ += ' ';
  head_ += Reason(reply_.status);
  head_ += "\r\n";
  for (const auto& [name, value] : lines_) {
    head_ += name;
    head_ += ": ";
    head_ += value;
    head_ += "\r\n";
  }
  head_ += "\r\n";

  const std::array<net::const_buffer, 2> buffers{net::buffer(head_),
                                                 net::buffer(body.data(), headOnly ? 0 : body.size())};
  stream_.expires_after(settings.requestTimeout);
  net::async_write(stream_, buffers, [self = shared_from_this(), close](const boost::system::error_code& error, size_t) {
    self->OnSent(error, close);
  });
}

void HttpConnection::OnSent(const boost::system::error_code& error, bool close) {
  working_ = false;
  ReleaseHeld();
  if (error) return;
  if (close) {
    Finish();
    return;
  }
  reply_.Clear();
  route_ = nullptr;
  // The request's views borrow the parser: both go together.
  request_.Clear();
  parser_.reset();
  if (buffer_.size() > 0) {
    stream_.expires_after(transport_.settings_.requestTimeout);
    ReadHead();
  } else {
    AwaitRequest();
  }
}

void HttpConnection::Finish() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (transport_.stopping()) return;
  // Nothing of the request is needed any more; a body cut short by its
  // limit is freed before the drain rather than after it.
  request_.Clear();
  parser_.reset();
  buffer_.clear();
  drained_ = 0;
  stream_.expires_after(kDrainTime);
  Drain();
}

void HttpConnection::Drain() {
  buffer_.clear();
  stream_.async_read_some(buffer_.prepare(kReadSize),
                          [self = shared_from_this()](const boost::system::error_code& error, size_t read) {
                            if (error) return;
                            self->drained_ += read;
                            if (self->drained_ < kDrainBytes) self->Drain();
                          });
}

}  // namespace krv::serve
