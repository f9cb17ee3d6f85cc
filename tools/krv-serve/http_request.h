#ifndef KRV_TOOLS_KRV_SERVE_HTTP_REQUEST_H_
#define KRV_TOOLS_KRV_SERVE_HTTP_REQUEST_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krv::serve {

// One request as the routes see it, whatever transport read it: the method,
// the path and query of its target, its headers and, for a route that reads
// one, its whole body.
//
// The method, query and headers borrow the transport's copy of the request's
// head, valid until the reply to it is sent; the path and the body are owned.
// The body is at most the server's body cap long and always followed by a
// NUL (std::string), so that it can be handed to the plug-in as a C string.
// The transport fills one request per connection and reuses its storage from
// request to request. Not thread-safe; a handler only reads it.
class HttpRequest {
 public:
  using Field = std::pair<std::string_view, std::string_view>;

  std::string_view method;  // as sent, case kept: "GET", "POST"
  std::string path;         // the target up to "?", percent-decoded
  std::string_view query;   // the target after "?", as sent; empty when none
  std::vector<Field> headers;  // in the order sent, names as sent
  std::string body;             // empty for a route that reads none

  // The first value of the header `name` (compared without regard to case),
  // or nullopt when the request has none.
  std::optional<std::string_view> Header(std::string_view name) const;

  // How many headers named `name` the request has.
  size_t HeaderCount(std::string_view name) const;

  // Empties the request for the next one, keeping its storage.
  void Clear();

  // A target's path as the routes compare it: every "%XX" of two hex digits
  // is the byte it names; everything else, also a "%" that starts no such
  // escape and a "+", is kept as it is.
  static std::string DecodePath(std::string_view path);
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_HTTP_REQUEST_H_
