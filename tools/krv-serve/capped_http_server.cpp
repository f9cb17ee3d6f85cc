#include "capped_http_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "capped_socket_stream.h"

namespace krv::serve {

namespace {

// How often a connection that waits for its next request looks whether the
// server is stopping.
constexpr int kStopCheckMilliseconds = 50;

// After a refused head the client may still be sending: what it sends is
// read and dropped for a moment, so that closing with unread bytes does not
// reset the connection before the client has read the refusal.
constexpr auto kDrainTime = std::chrono::milliseconds(500);
constexpr size_t kDrainBytes = 1024 * 1024;

void Drain(socket_t sock) {
  ::shutdown(sock, SHUT_WR);
  const auto until = std::chrono::steady_clock::now() + kDrainTime;
  std::array<char, 16 * 1024> sink;
  size_t drained = 0;
  while (drained < kDrainBytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd entry{.fd = sock, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t got = ::recv(sock, sink.data(), sink.size(), 0);
    if (got <= 0) return;
    drained += static_cast<size_t>(got);
  }
}

}  // namespace

bool CappedHttpServer::process_and_close_socket(socket_t sock) {
  CappedSocketStream stream(sock, headLimit_,
                            {.readSeconds = read_timeout_sec_, .readMicroseconds = read_timeout_usec_,
                             .writeSeconds = write_timeout_sec_, .writeMicroseconds = write_timeout_usec_});
  // The next request is there when bytes are, within the keep-alive time;
  // the wait ends early when the server stops.
  auto awaitRequest = [&] {
    if (stream.buffered()) return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    while (svr_sock_ != INVALID_SOCKET) {
      pollfd entry{.fd = sock, .events = POLLIN, .revents = 0};
      const int ready = ::poll(&entry, 1, kStopCheckMilliseconds);
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() >= until) return false;
    }
    return false;
  };
  bool served = false;
  for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET && awaitRequest(); --left) {
    bool closed = false;
    stream.BeginRequest();
    served = process_request(stream, left == 1, closed, nullptr);
    if (stream.refused()) {
      Drain(sock);
      break;
    }
    if (!served || closed) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

}  // namespace krv::serve
