#ifndef KRV_TOOLS_KRV_SERVE_WEB_ORIGIN_H_
#define KRV_TOOLS_KRV_SERVE_WEB_ORIGIN_H_

#include <optional>
#include <string>
#include <string_view>

namespace krv::serve {

// Where a browser says a request comes from (its Origin header), or where a
// request is addressed (its Host header, on this plain-HTTP server): a
// scheme, a host name and a port. Two origins are the same when all three
// are, the scheme and name compared without regard to case and a missing
// port taken as the scheme's own (80, 443).
//
// Both readings are strict: a name of letters, digits and "-._~", a dotted
// IPv4 address or an IPv6 address in brackets, then at most ":" and a port
// of digits, and nothing after. Whatever else a header holds (a user part, a
// path, text after the brackets) is no origin, so that no reading of the
// header can take "127.0.0.1:80@evil.com" for this machine.
//
// A value type; not tied to any request.
class WebOrigin {
 public:
  // "http://name[:port]" or "https://name[:port]"; nullopt for anything
  // else, "null" included.
  static std::optional<WebOrigin> FromOrigin(std::string_view text);

  // "name[:port]" as a Host header gives it, with the scheme http.
  static std::optional<WebOrigin> FromHost(std::string_view text);

  // The host name, lower-cased and without brackets: "::1", "localhost".
  const std::string& name() const { return name_; }

  friend bool operator==(const WebOrigin&, const WebOrigin&) = default;

 private:
  static std::optional<WebOrigin> Read(std::string scheme, std::string_view authority);

  std::string scheme_;
  std::string name_;
  int port_ = 0;
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_WEB_ORIGIN_H_
