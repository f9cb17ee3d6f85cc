#ifndef KRV_TOOLS_KRV_SERVE_HTTP_ROUTE_H_
#define KRV_TOOLS_KRV_SERVE_HTTP_ROUTE_H_

#include <functional>
#include <string>

#include "http_reply.h"
#include "http_request.h"

namespace krv::serve {

// One endpoint of the server: a method and an exact path, and the handler
// that answers it. A GET route also answers HEAD (the transport sends the
// headers alone). A route that reads a body gets it whole in
// HttpRequest::body, never more than the server's body cap (a longer one is
// refused 413 before the handler runs); one that reads none gets an empty
// body, and a body sent to it is left unread and the connection closed.
//
// Handlers that call the plug-in run on the worker pool (kOnWorker), so
// that no connection's reading or writing ever waits on grouping; those that
// only hand back text the server holds run where the request was read
// (kInline) and must not block. A handler may be called from several threads
// at once; an exception it throws is answered 500.
struct HttpRoute {
  enum class Body { kNone, kRead };
  enum class Runs { kInline, kOnWorker };
  using Handler = std::function<void(const HttpRequest&, HttpReply&)>;

  std::string method;  // "GET", "POST", ...
  std::string path;    // the whole decoded path: "/api/group"
  Body body = Body::kNone;
  Runs runs = Runs::kInline;
  Handler handle;
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_HTTP_ROUTE_H_
