#include "http_transport.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <exception>
#include <limits>
#include <thread>

#include "http_connection.h"

namespace krv::serve {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Connections answered 503 at once, beyond the bound; past them, clients
// wait in the listen backlog until one of these has closed.
constexpr size_t kRefusingMax = 64;

// How long accepting rests after a failure such as running out of file
// descriptors, so that the loop does not spin.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

std::string KeepAliveOffer(const HttpTransport::Settings& settings) {
  return "timeout=" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(settings.idleTimeout).count()) +
         ", max=" + std::to_string(settings.keepAliveMax);
}

// a x b x c, or the largest size_t when it is larger.
size_t SaturatedProduct(size_t a, size_t b, size_t c) {
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  if (a != 0 && b > kMax / a) return kMax;
  const size_t ab = a * b;
  if (ab != 0 && c > kMax / ab) return kMax;
  return ab * c;
}

}  // namespace

size_t HttpTransport::BodyBudget(const Settings& settings) {
  return SaturatedProduct(kBodiesPerWorker, std::max<size_t>(settings.workers, 1), settings.maxBody);
}

size_t HttpTransport::ReplyBudget(const Settings& settings) {
  return SaturatedProduct(1, std::max<size_t>(settings.workers, 1), settings.maxResponse);
}

HttpTransport::HttpTransport(Settings settings, const HttpService& service)
    : settings_(std::move(settings)),
      service_(service),
      keepAliveOffer_(KeepAliveOffer(settings_)),
      bodies_(BodyBudget(settings_)),
      replies_(ReplyBudget(settings_)),
      acceptStrand_(net::make_strand(io_)),
      acceptor_(acceptStrand_),
      retryTimer_(acceptStrand_),
      stopTimer_(acceptStrand_),
      workers_(std::max<size_t>(settings_.workers, 1)) {}

HttpTransport::~HttpTransport() {
  stopping_ = true;
  tearingDown_ = true;
  workers_.join();
}

int HttpTransport::Bind(const std::string& host, int port) {
  boost::system::error_code error;
  tcp::resolver resolver(io_);
  const auto endpoints = resolver.resolve(host, std::to_string(port),
                                          tcp::resolver::passive | tcp::resolver::numeric_service, error);
  if (error) return -1;
  for (const auto& entry : endpoints) {
    acceptor_.open(entry.endpoint().protocol(), error);
    if (error) continue;
    // SO_REUSEADDR alone lets a restart take the port while old connections
    // linger, and still refuses a port another server holds.
    acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    acceptor_.bind(entry.endpoint(), error);
    if (!error) acceptor_.listen(net::socket_base::max_listen_connections, error);
    if (!error) return acceptor_.local_endpoint().port();
    acceptor_.close(error);
  }
  return -1;
}

bool HttpTransport::Serve() {
  if (!acceptor_.is_open()) return false;
  net::post(acceptStrand_, [this] { Accept(); });
  // A handler that throws (an allocation that failed) ends only its own
  // connection, whose owners unwind with it; the thread serves on.
  auto run = [this] {
    for (;;) {
      try {
        io_.run();
        return;
      } catch (...) {
      }
    }
  };
  std::vector<std::thread> threads;
  for (size_t i = 1; i < std::max<size_t>(settings_.ioThreads, 1); ++i) threads.emplace_back(run);
  run();
  for (std::thread& thread : threads) thread.join();
  workers_.join();
  return true;
}

void HttpTransport::Stop() {
  net::post(acceptStrand_, [this] {
    if (stopping_.exchange(true)) return;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    retryTimer_.cancel();
    std::vector<std::shared_ptr<HttpConnection>> live;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [address, connection] : connections_) {
        if (auto held = connection.lock()) live.push_back(std::move(held));
      }
    }
    for (const auto& connection : live) connection->Close();
    if (live.empty()) return;
    // Whatever the clients do, the server ends within the grace: the last
    // connection to go cancels the wait (Unregister).
    stopTimer_.expires_after(kStopGrace);
    stopTimer_.async_wait([this](const boost::system::error_code& error) {
      if (!error) io_.stop();
    });
  });
}

void HttpTransport::Accept() {
  if (stopping_) return;
  acceptor_.async_accept(net::make_strand(io_), [this](const boost::system::error_code& error, tcp::socket socket) {
    if (error == net::error::operation_aborted || stopping_) return;
    if (error) {
      retryTimer_.expires_after(kAcceptRetry);
      retryTimer_.async_wait([this](const boost::system::error_code& waited) {
        if (!waited) Accept();
      });
      return;
    }
    OnAccepted(std::move(socket));
  });
}

void HttpTransport::OnAccepted(tcp::socket socket) {
  boost::system::error_code ignored;
  // Without it a reply's last segment waits for the client's delayed
  // acknowledgement of the one before on a kept-alive connection.
  socket.set_option(tcp::no_delay(true), ignored);
  bool busy;
  {
    std::lock_guard lock(mutex_);
    busy = open_ >= settings_.maxConnections;
  }
  auto connection = std::make_shared<HttpConnection>(std::move(socket), *this, busy);
  Register(connection, busy);
  connection->Start();
  bool more;
  {
    std::lock_guard lock(mutex_);
    more = refusing_ < kRefusingMax;
    if (!more) acceptPaused_ = true;
  }
  if (more) Accept();
}

void HttpTransport::Register(const std::shared_ptr<HttpConnection>& connection, bool busy) {
  std::lock_guard lock(mutex_);
  connections_.emplace(connection.get(), connection);
  ++(busy ? refusing_ : open_);
}

void HttpTransport::Unregister(HttpConnection* connection, bool busy) {
  bool resume = false;
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    // A connection whose construction failed midway was never registered.
    if (connections_.erase(connection) == 0) return;
    --(busy ? refusing_ : open_);
    if (acceptPaused_ && refusing_ < kRefusingMax) {
      acceptPaused_ = false;
      resume = true;
    }
    last = open_ == 0 && refusing_ == 0;
  }
  if (tearingDown_) return;
  if (stopping_) {
    if (last) net::post(acceptStrand_, [this] { stopTimer_.cancel(); });
  } else if (resume) {
    net::post(acceptStrand_, [this] { Accept(); });
  }
}

}  // namespace krv::serve
