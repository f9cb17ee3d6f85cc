/*
 * Builds refusals as JSON replies, leaving the body's format to ErrorDocument.
 */
#include "endpoint_reply.h"

#include "http_reply.h"

namespace krv::serve {

EndpointReply EndpointReply::Error(int status, std::string_view message) {
  return {status, "application/json", ErrorDocument(message)};
}

}  // namespace krv::serve
