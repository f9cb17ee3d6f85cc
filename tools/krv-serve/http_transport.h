#ifndef KRV_TOOLS_KRV_SERVE_HTTP_TRANSPORT_H_
#define KRV_TOOLS_KRV_SERVE_HTTP_TRANSPORT_H_

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http_memory_budget.h"
#include "http_service.h"

namespace krv::serve {

class HttpConnection;

// The server's HTTP/1.1 transport, event-driven: a few I/O threads hold
// every connection, so that a slow or idle client holds a socket and a
// little memory, never a thread, and the handlers that call the plug-in run
// on a fixed pool of workers. What it bounds, for every client:
//   - each request's head (request line and headers) to `headLimit` bytes,
//     answered 414 while still in the request line and 431 after;
//   - each request's body to `maxBody` bytes, answered 413;
//   - each request, from its first byte to the end of its body, to
//     `requestTimeout`, and the writing of its reply to as long again; a
//     client that overstays is disconnected;
//   - the wait for a kept-alive connection's next request to `idleTimeout`,
//     and its requests to `keepAliveMax`;
//   - the connections held open to `maxConnections`: one more is answered
//     503 with Retry-After at once and closed, and beyond a few dozen of
//     those further clients wait in the kernel's listen backlog;
//   - the request bodies in memory, being read or waiting for a worker, of
//     all connections together to kBodiesPerWorker x `workers` x `maxBody`
//     bytes: a body that would pass it is refused before it is read, 503
//     with Retry-After, its connection closed. Bodies of up to
//     kUncountedBody bytes are not counted (each connection holds that much
//     for reading anyway), so that the usual small requests of a
//     well-behaved client are never refused while large ones abuse it;
//   - the replies waiting for their clients to read them, of all
//     connections together, to `workers` x `maxResponse` bytes: while more
//     are waiting, a request for a worker is answered 503 with Retry-After
//     before a worker makes its reply. A connection has at most one reply
//     at a time (it reads no further request until its reply is written),
//     and the write has the request's time.
// A body's share is given back as soon as its reply is made, a reply's as
// soon as it is written (or its connection is gone). Refusing
// at once, rather than waiting for room, keeps a well-behaved client from
// being held behind clients that fill the budget on purpose, and it learns
// when to retry; what the refused client still sends is read and dropped
// as after any refusal, so that no connection is reset.
// A reply goes out in one write (head and body as one buffer sequence) on a
// socket without Nagle's delay. A connection that closes after a refusal is
// shut down for sending and what the client still sends is read and dropped
// for a moment, so that the client reads the refusal rather than a reset.
//
// Serve runs on the calling thread and the I/O threads it starts; Stop may
// be called from any thread, also before Serve.
class HttpTransport {
 public:
  struct Settings {
    size_t headLimit = 8 * 1024;
    size_t maxBody = 1024 * 1024;
    size_t maxResponse = 32 * 1024 * 1024;
    std::chrono::milliseconds requestTimeout{5000};
    std::chrono::milliseconds idleTimeout{2000};
    size_t maxConnections = 512;
    size_t keepAliveMax = 100;
    size_t workers = 4;
    size_t ioThreads = 2;
    // Sent with every reply, the transport's own refusals included.
    std::vector<std::pair<std::string, std::string>> defaultHeaders;
  };

  // `service` must outlive the transport.
  HttpTransport(Settings settings, const HttpService& service);
  ~HttpTransport();

  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Binds and listens on `host` (a name or an address) and `port` (0: any
  // free one). Returns the port, or -1 when the address cannot be used.
  int Bind(const std::string& host, int port);

  // Serves until Stop; returns false when nothing was bound. Call once.
  bool Serve();

  // Stops accepting, closes every connection that waits or reads, lets a
  // request in the workers' hands be answered, and makes Serve return, at
  // the latest after kStopGrace. Safe from any thread, at any time.
  void Stop();

  static constexpr std::chrono::milliseconds kStopGrace{1500};

  // The bodies' budget, in bodies of the largest size per worker: enough
  // that every worker has its request and the next few are read meanwhile.
  static constexpr size_t kBodiesPerWorker = 4;
  // The body below which a request is not counted in that budget.
  static constexpr size_t kUncountedBody = 16 * 1024;

  // The limits of the two budgets for `settings`.
  static size_t BodyBudget(const Settings& settings);
  static size_t ReplyBudget(const Settings& settings);

 private:
  friend class HttpConnection;

  void Accept();
  void OnAccepted(boost::asio::ip::tcp::socket socket);
  void Register(const std::shared_ptr<HttpConnection>& connection, bool busy);
  // Called by a connection's destructor, from any thread.
  void Unregister(HttpConnection* connection, bool busy);
  bool stopping() const { return stopping_; }

  const Settings settings_;
  const HttpService& service_;
  // The Keep-Alive header's value, made once.
  const std::string keepAliveOffer_;
  // Declared before anything that may own a connection, whose holds they
  // count.
  HttpMemoryBudget bodies_;
  HttpMemoryBudget replies_;

  // Declared before the I/O context, so that connections that its
  // destruction frees can still unregister.
  std::mutex mutex_;  // guards the members up to stopping_
  std::unordered_map<HttpConnection*, std::weak_ptr<HttpConnection>> connections_;
  size_t open_ = 0;      // connections served
  size_t refusing_ = 0;  // connections being answered 503
  bool acceptPaused_ = false;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> tearingDown_ = false;

  boost::asio::io_context io_;
  boost::asio::strand<boost::asio::io_context::executor_type> acceptStrand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retryTimer_;
  boost::asio::steady_timer stopTimer_;
  boost::asio::thread_pool workers_;
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_HTTP_TRANSPORT_H_
