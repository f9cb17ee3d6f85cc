#ifndef KRV_TOOLS_KRV_SERVE_ENDPOINT_REPLY_H_
#define KRV_TOOLS_KRV_SERVE_ENDPOINT_REPLY_H_

#include <string>
#include <string_view>

namespace krv::serve {

// What an endpoint answers, free of the HTTP library that carries it: the
// status, the media type and the body. The transport adds the headers every
// reply has.
struct EndpointReply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;

  // A refusal: `status` with the body {"Error": message}, the message on one
  // line (a control character becomes a space).
  static EndpointReply Error(int status, std::string_view message);
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_ENDPOINT_REPLY_H_
