#include "workbench_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "bounded_task_queue.h"
#include "capped_http_server.h"
#include "page_assets.h"
#include "common/json.h"
#include "host/csv_input_checks.h"
#include "host/export_call.h"
#include "host/plugin_session.h"
#include "processor_krv.h"
#include "serve_options.h"

namespace krv::serve {

namespace {

constexpr const char kJson[] = "application/json";

// The page loads only its own files and talks only to this server.
constexpr const char kPagePolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; form-action 'none'; base-uri 'none'; frame-ancestors 'none'";

// Connections waiting for a worker beyond this many per worker are left in
// the kernel's backlog (see BoundedTaskQueue).
constexpr size_t kQueuedPerThread = 4;

// The longest head (request line and headers) of a request: a few times
// what a browser sends, and small enough that a worker holds little.
constexpr size_t kHeadLimit = 8 * 1024;

// {"Error":"message"}. A control character of the message (an exception's
// text or a decoded path may hold a line feed) is written as a space, so that
// the message stays one line; every other byte as the writer writes it.
std::string ErrorJson(std::string_view message) {
  std::string text(message);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("Error");
  writer.String(text);
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

void Refuse(httplib::Response& response, int status, std::string_view message) {
  response.status = status;
  response.set_content(ErrorJson(message), kJson);
}

// Refuses with `status` and closes the connection: the request's body, if
// any, is left unread.
void RefuseAndClose(httplib::Response& response, int status, std::string_view message) {
  Refuse(response, status, message);
  response.set_header("Connection", "close");
}

// The checks every request passes before its route: a Host header that is
// one host and an optional port; on a loopback server, a loopback name in it,
// so that a foreign site whose name resolves to 127.0.0.1 cannot use it from
// a browser on this machine; and for any request that may make the server
// work (all but GET and HEAD), an Origin, when there is one, that is this
// server's own or one allowed, so that no other page in a browser can post
// to it. Returns false when `response` holds the refusal.
bool Admit(const httplib::Request& request, httplib::Response& response, bool loopbackOnly,
           const std::vector<WebOrigin>& allowOrigins) {
  std::optional<WebOrigin> own;
  const size_t hosts = request.get_header_value_count("Host");
  if (hosts > 1) {
    RefuseAndClose(response, 400, "the request has more than one Host header");
    return false;
  }
  if (hosts == 1) {
    own = WebOrigin::FromHost(request.get_header_value("Host"));
    if (!own) {
      RefuseAndClose(response, 400, "the Host header is not a host name and an optional port");
      return false;
    }
    if (loopbackOnly && !ServeOptions::IsLoopback(own->name())) {
      RefuseAndClose(response, 403, "this server answers only requests addressed to this machine");
      return false;
    }
  }
  if (request.method == "GET" || request.method == "HEAD" || !request.has_header("Origin")) return true;
  const std::string originText = request.get_header_value("Origin");
  const std::optional<WebOrigin> origin = WebOrigin::FromOrigin(originText);
  const bool allowed = origin && ((own && *origin == *own) ||
                                  std::find(allowOrigins.begin(), allowOrigins.end(), *origin) != allowOrigins.end());
  if (!allowed) {
    RefuseAndClose(response, 403,
                   "this server answers no request from the web origin \"" + originText +
                       "\" (see --allow-origin)");
    return false;
  }
  return true;
}

enum class BodyRead { kRead, kTooLarge, kBroken };

// Reads the request body into `body`, never more than `maxBody` bytes. A
// declared length over the cap is refused by the library, which reads and
// drops the body first so that the client sees the 413; a chunked body is
// cut off as soon as it passes the cap.
BodyRead ReadBody(const httplib::Request& request, httplib::Response& response,
                  const httplib::ContentReader& reader, size_t maxBody, std::string& body) {
  if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
    return BodyRead::kRead;  // no body at all
  }
  bool tooLarge = false;
  const bool read = reader([&](const char* data, size_t length) {
    if (length > maxBody - body.size()) {
      tooLarge = true;
      return false;
    }
    body.append(data, length);
    return true;
  });
  if (tooLarge || response.status == 413) return BodyRead::kTooLarge;
  return read ? BodyRead::kRead : BodyRead::kBroken;
}

// Calls `answer` with the whole body, or refuses it. The library reads a
// multipart body only into a multipart receiver, which no endpoint here has:
// it is refused unread, with `multipartMessage`.
template <typename Answer>
void WithBody(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader,
              size_t maxBody, std::string_view multipartMessage, std::string_view tooLargeWhat,
              std::string_view tooLargeHint, Answer answer) {
  if (request.is_multipart_form_data()) {
    RefuseAndClose(response, 415, multipartMessage);
    return;
  }
  std::string body;
  switch (ReadBody(request, response, reader, maxBody, body)) {
    case BodyRead::kTooLarge:
      RefuseAndClose(response, 413,
                     std::string(tooLargeWhat) + " is larger than " + std::to_string(maxBody) + " bytes" +
                         std::string(tooLargeHint));
      return;
    case BodyRead::kBroken:
      RefuseAndClose(response, 400, "the request body could not be read");
      return;
    case BodyRead::kRead:
      break;
  }
  answer(body);
}

// Calls `answer` with the body as a NUL-terminated request, or refuses the
// body. A body with a NUL byte is not one JSON text, but the plug-in, which
// reads C strings, would see only the part before it: the plug-in is given
// the empty text instead, which it answers as any text that is not JSON.
template <typename Answer>
void WithRequestBody(const httplib::Request& request, httplib::Response& response,
                     const httplib::ContentReader& reader, size_t maxBody, Answer answer) {
  WithBody(request, response, reader, maxBody, "the request body must be JSON, not a multipart form",
           "the request body", "", [&](std::string& body) {
             if (body.find('\0') != std::string::npos) body.clear();
             answer(body.c_str());
           });
}

// The /api/tables object `tables` with the second set of --against:
// "Against": {"Folder": ..., "PrepareMessages": [...]}.
std::string WithAgainst(const std::string& tables, const std::string& folder,
                        const std::vector<std::string>& messages) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("Folder");
  writer.String(folder.data(), static_cast<rapidjson::SizeType>(folder.size()));
  writer.Key("PrepareMessages");
  writer.StartArray();
  for (const std::string& message : messages) {
    writer.String(message.data(), static_cast<rapidjson::SizeType>(message.size()));
  }
  writer.EndArray();
  writer.EndObject();
  // TableSetInfo's object always has members: the new one goes after them.
  const size_t end = tables.rfind('}');
  if (end == std::string::npos) return tables;
  return tables.substr(0, end) + ",\"Against\":" +
         std::string(buffer.GetString(), buffer.GetSize()) + tables.substr(end);
}

// Sends what an endpoint answered.
void Send(httplib::Response& response, EndpointReply reply) {
  response.status = reply.status;
  response.set_content(std::move(reply.body), reply.contentType);
}

// Most answers fit the first buffer; the export's count sizes the second.
constexpr size_t kFirstCapacity = 16 * 1024;

// The answer of `function` (CS_Process or CS_Explain) to `request` as it is,
// or why there is none. A request of a few bytes can ask for an answer of
// gigabytes, so the buffer never grows past what an answer of `maxResponse`
// bytes needs: a longer answer is refused with its length, and costs only
// the first, small buffer. The plug-in writes straight into the body.
void Answer(httplib::Response& response, host::ExportCall::Export function, const char* request,
            size_t maxResponse) {
  host::ExportCall call(function, kFirstCapacity, host::ExportCall::LimitForLength(maxResponse));
  std::string text;
  host::ExportCall::Answer answer;
  try {
    answer = call.ProcessInto(request, [&text](size_t capacity) {
      text.assign(capacity, '\0');
      return text.data();
    });
  } catch (const host::ExportCall::NoAnswer&) {
    Refuse(response, 500, "the plug-in gave no answer");
    return;
  }
  if (answer.refusedLength != 0) {
    Refuse(response, 422,
           "the answer would be " + std::to_string(answer.refusedLength) + " bytes, more than the limit of " +
               std::to_string(maxResponse) + " bytes");
    return;
  }
  text.resize(answer.response.size());
  response.status = 200;
  response.set_content(std::move(text), kJson);
}

// A request that no route took: 405 with the methods the path takes, for a
// path that exists with another method; 404 for everything else.
void RefuseUnrouted(const httplib::Request& request, httplib::Response& response) {
  static constexpr std::string_view kGetEndpoints[] = {"/api/schema", "/api/tables", "/api/codes"};
  static constexpr std::string_view kPostEndpoints[] = {"/api/group", "/api/explain", "/api/batch", "/api/compare"};
  auto among = [&request](const auto& paths) {
    return std::find(std::begin(paths), std::end(paths), request.path) != std::end(paths);
  };
  const char* allow = nullptr;
  if (PageAssets::Find(request.path) != nullptr || among(kGetEndpoints)) {
    allow = "GET, HEAD";  // the library answers HEAD with the GET route
  } else if (among(kPostEndpoints)) {
    allow = "POST";
  }
  if (allow != nullptr) {
    Refuse(response, 405, "wrong method for " + request.path);
    response.set_header("Allow", allow);
  } else {
    Refuse(response, 404, "no such page or endpoint");
  }
}

}  // namespace

WorkbenchServer::WorkbenchServer(Settings settings, TableSetInfo tables, std::string plugin)
    : settings_(std::move(settings)),
      tables_(std::move(tables)),
      plugin_(std::move(plugin)),
      schema_(host::PluginSession::Schema()),
      tablesJson_(tables_.ToJson(plugin_, explain_.available())),
      batch_({settings_.maxResponse, host::SchemaInputFields(schema_)}),
      codes_(CodeCatalog::Load(tables_.folder())),
      server_(std::make_unique<CappedHttpServer>(kHeadLimit)) {
  if (settings_.against != nullptr) {
    compare_ = std::make_unique<TableComparison>(
        *settings_.against, TableComparison::Settings{settings_.maxResponse, host::SchemaInputFields(schema_),
                                                      tables_.folder(), settings_.against->folder()});
    tablesJson_ = WithAgainst(tablesJson_, settings_.against->folder(), settings_.againstMessages);
  }
  const size_t threads = settings_.threads;
  server_->new_task_queue = [threads] { return new BoundedTaskQueue(threads, threads * kQueuedPerThread); };
  // The library's default sets SO_REUSEPORT, with which a second server on
  // a taken port would silently share it. SO_REUSEADDR alone still lets a
  // restart take the port while old connections linger, and a taken port
  // is refused.
  server_->set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listenSocket_ = static_cast<int>(sock);
  });
  // A response goes out in two writes (headers, body): without this, the
  // second waits for the client's delayed acknowledgement on keep-alive.
  server_->set_tcp_nodelay(true);
  server_->set_payload_max_length(settings_.maxBody);
  server_->set_read_timeout(5, 0);
  server_->set_write_timeout(5, 0);
  // An idle keep-alive connection holds a worker: keep that short.
  server_->set_keep_alive_timeout(2);
  server_->set_keep_alive_max_count(100);
  server_->set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"},
                                {"Cache-Control", "no-store"}});
  Route();
}

WorkbenchServer::~WorkbenchServer() = default;

void WorkbenchServer::Route() {
  httplib::Server& server = *server_;
  const bool loopbackOnly = settings_.loopbackOnly;

  server.set_pre_routing_handler([this, loopbackOnly](const httplib::Request& request, httplib::Response& response) {
    return Admit(request, response, loopbackOnly, settings_.allowOrigins) ? httplib::Server::HandlerResponse::Unhandled
                                                                          : httplib::Server::HandlerResponse::Handled;
  });
  // The library offers keep-alive on every reply of a connection it would
  // keep, also on one whose route closes it: the offer is taken back, so
  // that a closing reply says only that it closes.
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.get_header_value("Connection") == "close") response.headers.erase("Keep-Alive");
  });

  // The library's own refusals (a malformed request line, a body over the
  // cap, no route) get a JSON body like ours.
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    const char* message = response.status == 404   ? "no such page or endpoint"
                          : response.status == 413 ? "the request body is too large"
                          : response.status == 414 ? "the request's path is too long"
                                                   : "the request could not be read";
    response.set_content(ErrorJson(message), kJson);
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
    std::string message = "internal error";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& exception) {
      message = std::string("internal error: ") + exception.what();
    } catch (...) {
    }
    Refuse(response, 500, message);
  });

  server.Get("/api/schema", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(schema_, kJson);
  });
  server.Get("/api/tables", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(tablesJson_, kJson);
  });

  const size_t maxBody = settings_.maxBody;
  const size_t maxResponse = settings_.maxResponse;
  server.Post("/api/group", [maxBody, maxResponse](const httplib::Request& request, httplib::Response& response,
                                                   const httplib::ContentReader& reader) {
    WithRequestBody(request, response, reader, maxBody, [&](const char* body) {
      Answer(response, &CS_Process, body, maxResponse);
    });
  });
  server.Post("/api/explain", [this, maxBody, maxResponse](const httplib::Request& request,
                                                           httplib::Response& response,
                                                           const httplib::ContentReader& reader) {
    WithRequestBody(request, response, reader, maxBody, [&](const char* body) {
      if (!explain_.available()) {
        Refuse(response, 501, "this build of the plug-in has no explanation export");
        return;
      }
      Answer(response, explain_.function(), body, maxResponse);
    });
  });

  server.Get("/api/codes", [this](const httplib::Request& request, httplib::Response& response) {
    Send(response, codes_.Codes(request.get_param_value("item"), request.get_param_value("prefix"),
                                request.get_param_value("limit")));
  });
  server.Post("/api/batch", [this, maxBody](const httplib::Request& request, httplib::Response& response,
                                            const httplib::ContentReader& reader) {
    WithBody(request, response, reader, maxBody,
             "the file must be the request body itself, not a multipart form",
             "the file", " (the server's --max-body)", [&](const std::string& body) {
               Send(response, batch_.Group(body, request.get_param_value("format"),
                                           request.get_param_value("mode"), request.get_param_value("name")));
             });
  });

  server.Post("/api/compare", [this, maxBody](const httplib::Request& request, httplib::Response& response,
                                              const httplib::ContentReader& reader) {
    if (!compare_) {
      RefuseAndClose(response, 404, "no second table set to compare with: start krv-serve with --against NEW");
      return;
    }
    WithBody(request, response, reader, maxBody,
             "the case or file must be the request body itself, not a multipart form",
             "the request body", " (the server's --max-body)", [&](const std::string& body) {
               Send(response, compare_->Compare(body, request.get_param_value("format"),
                                                request.get_param_value("mode"), request.get_param_value("name")));
             });
  });

  // Every other path: a file of the page, or nothing. The patterns match
  // the whole path, so "/api/..." names nothing but the routes above.
  server.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
    const PageAssets::File* file = PageAssets::Find(request.path);
    if (file == nullptr) {
      RefuseUnrouted(request, response);
      return;
    }
    response.set_header("Content-Security-Policy", kPagePolicy);
    response.set_header("X-Frame-Options", "DENY");
    response.set_content(file->content.data(), file->content.size(), PageAssets::ContentType(file->name));
  });
  // Refused without reading the body: the library's own body reading has no
  // cap for a chunked body, so no route here ever lets it read one.
  auto refuseUnread = [](const httplib::Request& request, httplib::Response& response,
                         const httplib::ContentReader&) {
    RefuseUnrouted(request, response);
    response.set_header("Connection", "close");
  };
  server.Post(".*", refuseUnread);
  server.Put(".*", refuseUnread);
  server.Delete(".*", refuseUnread);
  server.Patch(".*", refuseUnread);
  server.Options(".*", [](const httplib::Request& request, httplib::Response& response) {
    RefuseUnrouted(request, response);
  });
}

int WorkbenchServer::Bind() {
  if (settings_.port == 0) {
    port_ = server_->bind_to_any_port(settings_.host);
  } else {
    port_ = server_->bind_to_port(settings_.host, settings_.port) ? settings_.port : -1;
  }
  // The library listens with a backlog of 5. Clients beyond the workers and
  // the queue wait in that backlog (see BoundedTaskQueue); when it overflows
  // the system drops their handshakes, and under load they see resets. A
  // second listen on the bound socket only enlarges its backlog.
  if (port_ > 0 && listenSocket_ >= 0) ::listen(listenSocket_, SOMAXCONN);
  return port_;
}

bool WorkbenchServer::Serve() {
  const bool served = port_ > 0 && server_->listen_after_bind();
  serveEnded_ = true;
  return served;
}

void WorkbenchServer::Stop() {
  // The library's stop does nothing until its accept loop has begun, so a
  // stop that comes first would be lost: wait for the loop, or for Serve to
  // have ended without one.
  while (!server_->is_running() && !serveEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_->stop();
}

}  // namespace krv::serve
