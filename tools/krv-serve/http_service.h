#ifndef KRV_TOOLS_KRV_SERVE_HTTP_SERVICE_H_
#define KRV_TOOLS_KRV_SERVE_HTTP_SERVICE_H_

#include "http_reply.h"
#include "http_request.h"
#include "http_route.h"

namespace krv::serve {

// What a transport serves: it reads a request's head, asks Admit what to do
// with it, reads the body when the route takes one, runs the route's handler
// and sends the reply. Admit is called from the transport's I/O threads, any
// number at once, and must not block.
class HttpService {
 public:
  virtual ~HttpService() = default;

  // The route that answers `head` (its body not read yet), valid for the
  // service's life; or nullptr when `reply` already holds the answer (a
  // refusal, a 404 or a 405).
  virtual const HttpRoute* Admit(const HttpRequest& head, HttpReply& reply) const = 0;
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_HTTP_SERVICE_H_
