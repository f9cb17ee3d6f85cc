/*
 * Reads a connection through a buffer and counts the bytes of each request head as they are handed
 * out. A head that passes the limit is answered straight on the socket, and from then on reads
 * fail while writes are dropped but reported as done. BeginRequest must come before each request
 * to restart the count; after the blank line that ends the head, bytes pass uncounted.
 */
#include "capped_socket_stream.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace krv::serve {

namespace {

// `name` is getpeername or getsockname. When either lookup fails, `ip` and `port` keep the values
// the caller gave them.
bool Address(int (*name)(int, sockaddr*, socklen_t*), socket_t socket, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (name(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return false;
  }
  ip = host;
  port = std::atoi(service);
  return true;
}

}  // namespace

CappedSocketStream::CappedSocketStream(socket_t socket, size_t headLimit, Timeouts timeouts)
    : socket_(socket), headLimit_(headLimit), timeouts_(timeouts) {}

// The buffer is left alone, because it may already hold the start of the next request, received
// together with the last one.
void CappedSocketStream::BeginRequest() {
  inHead_ = true;
  inRequestLine_ = true;
  headBytes_ = 0;
  matched_ = 0;
}

bool CappedSocketStream::Wait(short events, time_t seconds, time_t microseconds) const {
  pollfd entry{.fd = socket_, .events = events, .revents = 0};
  // Fractions of a millisecond are cut off: 1 second and 2500 microseconds wait 1002 ms.
  const int milliseconds = static_cast<int>(seconds * 1000 + microseconds / 1000);
  while (true) {
    const int ready = ::poll(&entry, 1, milliseconds);
    if (ready < 0 && errno == EINTR) continue;
    // An error or hang-up also counts as ready; the recv or send that follows reports it.
    return ready > 0;
  }
}

bool CappedSocketStream::is_readable() const {
  return buffered() || Wait(POLLIN, timeouts_.readSeconds, timeouts_.readMicroseconds);
}

bool CappedSocketStream::is_writable() const {
  return Wait(POLLOUT, timeouts_.writeSeconds, timeouts_.writeMicroseconds);
}

ssize_t CappedSocketStream::read(char* ptr, size_t size) {
  if (refused_) return -1;
  if (!buffered()) {
    if (!is_readable()) return -1;
    // A body read of at least a buffer's size goes straight to the caller:
    // no copy.
    if (!inHead_ && size >= buffer_.size()) {
      ssize_t got;
      do {
        got = ::recv(socket_, ptr, size, 0);
      } while (got < 0 && errno == EINTR);
      return got;
    }
    ssize_t got;
    do {
      got = ::recv(socket_, buffer_.data(), buffer_.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return got;
    start_ = 0;
    end_ = static_cast<size_t>(got);
  }
  const size_t length = std::min(size, end_ - start_);
  // Only the bytes about to be handed out are counted; the rest stay buffered for a later read to
  // count.
  if (inHead_ && !CountHead(buffer_.data() + start_, length)) return -1;
  std::memcpy(ptr, buffer_.data() + start_, length);
  start_ += length;
  return static_cast<ssize_t>(length);
}

// The head ends at a line feed followed by an empty line. matched_ lives across calls, so the end
// is found even when two reads split it.
bool CappedSocketStream::CountHead(const char* data, size_t length) {
  static constexpr char kEnd[] = "\n\r\n";
  for (size_t i = 0; i < length && inHead_; ++i) {
    // With a limit of 100, the 100th byte passes and the 101st is refused.
    if (++headBytes_ > headLimit_) {
      if (inRequestLine_) {
        Answer(414, "URI Too Long", "the request line is longer than the limit of the request's head");
      } else {
        Answer(431, "Request Header Fields Too Large", "the request's headers are larger than their limit");
      }
      return false;
    }
    const char c = data[i];
    if (c == '\n') inRequestLine_ = false;
    if (c == kEnd[matched_]) {
      if (++matched_ == 3) inHead_ = false;
    } else {
      // A line feed that breaks the match can itself begin a new one.
      matched_ = c == '\n' ? 1 : 0;
    }
  }
  return true;
}

// `message` goes into the JSON unescaped, so it must hold no quotes or backslashes. The reply is
// sent directly because write() drops everything once refused_ is set.
void CappedSocketStream::Answer(int status, const char* reason, const char* message) {
  refused_ = true;
  start_ = end_ = 0;
  const std::string body = std::string("{\"Error\":\"") + message + "\"}";
  const std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                            "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(body.size()) +
                            "\r\nContent-Type: application/json\r\nReferrer-Policy: no-referrer\r\n"
                            "X-Content-Type-Options: nosniff\r\n\r\n" +
                            body;
  size_t sent = 0;
  while (sent < reply.size() && is_writable()) {
    // MSG_NOSIGNAL makes a closed connection an error here instead of a SIGPIPE that could end the
    // process.
    const ssize_t wrote = ::send(socket_, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    sent += static_cast<size_t>(wrote);
  }
}

ssize_t CappedSocketStream::write(const char* ptr, size_t size) {
  // After a refusal the library may still answer what it could read of the
  // head (400): the connection already has its answer.
  if (refused_) return static_cast<ssize_t>(size);
  if (!is_writable()) return -1;
  ssize_t wrote;
  do {
    wrote = ::send(socket_, ptr, size, MSG_NOSIGNAL);
  } while (wrote < 0 && errno == EINTR);
  // This may be less than `size`; sending the rest is up to the caller.
  return wrote;
}

void CappedSocketStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  Address(&::getpeername, socket_, ip, port);
}

void CappedSocketStream::get_local_ip_and_port(std::string& ip, int& port) const {
  Address(&::getsockname, socket_, ip, port);
}

}  // namespace krv::serve
