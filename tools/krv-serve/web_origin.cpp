/*
 * Parses web origins and host headers into one comparable form. FromOrigin splits off and checks
 * the scheme, FromHost supplies http, and both hand the remainder to Read, which takes a name and
 * then an optional port. Any text left unexplained makes the whole result nullopt.
 */
#include "web_origin.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace krv::serve {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool NameCharacter(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

}  // namespace

std::optional<WebOrigin> WebOrigin::FromOrigin(std::string_view text) {
  const size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  std::string scheme = Lower(text.substr(0, separator));
  // The scheme must be one of these two, since Read picks the default port from it.
  if (scheme != "http" && scheme != "https") return std::nullopt;
  return Read(std::move(scheme), text.substr(separator + 3));
}

std::optional<WebOrigin> WebOrigin::FromHost(std::string_view text) { return Read("http", text); }

std::optional<WebOrigin> WebOrigin::Read(std::string scheme, std::string_view authority) {
  WebOrigin origin;
  std::string_view rest;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // "[::1]:8080" gives the name "::1" and leaves ":8080" as the rest.
    origin.name_ = Lower(authority.substr(1, close - 1));
    in6_addr address{};
    if (inet_pton(AF_INET6, origin.name_.c_str(), &address) != 1) return std::nullopt;
    rest = authority.substr(close + 1);
  } else {
    // Without a colon, find returns npos and min turns it into the full length, so the rest is
    // empty.
    const size_t end = std::min(authority.find(':'), authority.size());
    const std::string_view name = authority.substr(0, end);
    if (name.empty() || !std::all_of(name.begin(), name.end(), NameCharacter)) return std::nullopt;
    origin.name_ = Lower(name);
    rest = authority.substr(end);
  }
  origin.port_ = scheme == "https" ? 443 : 80;
  if (!rest.empty()) {
    // ":" and one to five digits, up to 65535: the whole rest.
    const std::string_view digits = rest.substr(1);
    if (rest[0] != ':' || digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return std::nullopt;
    }
    // The checks above leave at most 99999, so stoi can neither throw nor overflow; leading zeros
    // are accepted, and "0080" reads as 80.
    const int port = std::stoi(std::string(digits));
    if (port > 65535) return std::nullopt;
    origin.port_ = port;
  }
  origin.scheme_ = std::move(scheme);
  return origin;
}

}  // namespace krv::serve
