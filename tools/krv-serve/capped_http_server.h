#ifndef KRV_TOOLS_KRV_SERVE_CAPPED_HTTP_SERVER_H_
#define KRV_TOOLS_KRV_SERVE_CAPPED_HTTP_SERVER_H_

#include <httplib.h>

#include <cstddef>

namespace krv::serve {

// The HTTP library's server, each connection read through a
// CappedSocketStream so that no request's head (request line and headers)
// is read past `headLimit` bytes: a longer one is answered 414 or 431 and
// its connection closed, with no more than the limit of it in memory.
//
// The library serves a connection in a private virtual that it calls from
// its accept loop; this class serves it instead with the library's own
// request handling (process_request), in the same keep-alive loop: at most
// keep_alive_max_count_ requests, each awaited for keep_alive_timeout_sec_,
// ended early by stop. Everything else is the library's: routes, settings,
// task queue and threads.
class CappedHttpServer final : public httplib::Server {
 public:
  explicit CappedHttpServer(size_t headLimit) : headLimit_(headLimit) {}

 private:
  bool process_and_close_socket(socket_t sock) override;

  size_t headLimit_;
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_CAPPED_HTTP_SERVER_H_
