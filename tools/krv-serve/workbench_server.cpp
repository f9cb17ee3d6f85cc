#include "workbench_server.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "host/csv_input_checks.h"
#include "host/export_call.h"
#include "host/plugin_session.h"
#include "http_transport.h"
#include "page_assets.h"
#include "processor_krv.h"
#include "serve_options.h"

namespace krv::serve {

namespace {

constexpr const char kJson[] = "application/json";

// The page loads only its own files and talks only to this server.
constexpr const char kPagePolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; form-action 'none'; base-uri 'none'; frame-ancestors 'none'";

// The longest head (request line and headers) of a request: a few times
// what a browser sends, and small enough that a connection holds little.
constexpr size_t kHeadLimit = 8 * 1024;

// Requests one connection may make before it is closed.
constexpr size_t kKeepAliveMax = 100;

// The threads that read and write every connection; the plug-in's calls run
// on the workers (--threads), so these only move bytes.
constexpr size_t kIoThreads = 2;

// The methods the server knows; a request with any other is malformed.
constexpr std::string_view kKnownMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// The checks every request passes before its route: a Host header that is
// one host and an optional port; on a loopback server, a loopback name in it,
// so that a foreign site whose name resolves to 127.0.0.1 cannot use it from
// a browser on this machine; and for any request that may make the server
// work (all but GET and HEAD), an Origin, when there is one, that is this
// server's own or one allowed, so that no other page in a browser can post
// to it. Returns false when `reply` holds the refusal.
bool AdmitOrigin(const HttpRequest& request, HttpReply& reply, bool loopbackOnly,
                 const std::vector<WebOrigin>& allowOrigins) {
  std::optional<WebOrigin> own;
  const size_t hosts = request.HeaderCount("Host");
  if (hosts > 1) {
    reply.RefuseAndClose(400, "the request has more than one Host header");
    return false;
  }
  if (hosts == 1) {
    own = WebOrigin::FromHost(*request.Header("Host"));
    if (!own) {
      reply.RefuseAndClose(400, "the Host header is not a host name and an optional port");
      return false;
    }
    if (loopbackOnly && !ServeOptions::IsLoopback(own->name())) {
      reply.RefuseAndClose(403, "this server answers only requests addressed to this machine");
      return false;
    }
  }
  const std::optional<std::string_view> originText = request.Header("Origin");
  if (request.method == "GET" || request.method == "HEAD" || !originText) return true;
  const std::optional<WebOrigin> origin = WebOrigin::FromOrigin(*originText);
  const bool allowed = origin && ((own && *origin == *own) ||
                                  std::find(allowOrigins.begin(), allowOrigins.end(), *origin) != allowOrigins.end());
  if (!allowed) {
    reply.RefuseAndClose(403, "this server answers no request from the web origin \"" + std::string(*originText) +
                                  "\" (see --allow-origin)");
    return false;
  }
  return true;
}

// The body as the plug-in's request. A body with a NUL byte is not one JSON
// text, but the plug-in, which reads C strings, would see only the part
// before it: the plug-in is given the empty text instead, which it answers
// as any text that is not JSON.
const char* RequestText(const HttpRequest& request) {
  return request.body.find('\0') != std::string::npos ? "" : request.body.c_str();
}

// Sends what an endpoint answered.
void Send(HttpReply& reply, EndpointReply answer) {
  reply.status = answer.status;
  reply.SetContent(std::move(answer.body), answer.contentType);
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
  return tables.substr(0, end) + ",\"Against\":" + std::string(buffer.GetString(), buffer.GetSize()) +
         tables.substr(end);
}

// A form-encoded text decoded: "+" is a space, "%XX" the byte XX; a "%"
// without two hex digits stays as it is.
std::string FormDecoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The value of the first query parameter `name`, decoded, or empty.
std::string Parameter(const HttpRequest& request, std::string_view name) {
  std::string_view query = request.query;
  while (!query.empty()) {
    const size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    const size_t equals = pair.find('=');
    if (FormDecoded(pair.substr(0, equals)) != name) continue;
    return equals == std::string_view::npos ? std::string() : FormDecoded(pair.substr(equals + 1));
  }
  return {};
}

// Most answers fit the first buffer; the export's count sizes the second.
constexpr size_t kFirstCapacity = 16 * 1024;

// The answer of `function` (CS_Process or CS_Explain) to `request` as it is,
// or why there is none. A request of a few bytes can ask for an answer of
// gigabytes, so the buffer never grows past what an answer of `maxResponse`
// bytes needs: a longer answer is refused with its length, and costs only
// the first, small buffer. The plug-in writes straight into the body.
void Answer(HttpReply& reply, host::ExportCall::Export function, const char* request, size_t maxResponse) {
  host::ExportCall call(function, kFirstCapacity, host::ExportCall::LimitForLength(maxResponse));
  std::string text;
  host::ExportCall::Answer answer;
  try {
    answer = call.ProcessInto(request, [&text](size_t capacity) {
      text.assign(capacity, '\0');
      return text.data();
    });
  } catch (const host::ExportCall::NoAnswer&) {
    reply.Refuse(500, "the plug-in gave no answer");
    return;
  }
  if (answer.refusedLength != 0) {
    reply.Refuse(422, "the answer would be " + std::to_string(answer.refusedLength) +
                          " bytes, more than the limit of " + std::to_string(maxResponse) + " bytes");
    return;
  }
  text.resize(answer.response.size());
  reply.status = 200;
  reply.SetContent(std::move(text), kJson);
}

}  // namespace

WorkbenchServer::WorkbenchServer(Settings settings, TableSetInfo tables, std::string plugin)
    : settings_(std::move(settings)),
      tables_(std::move(tables)),
      plugin_(std::move(plugin)),
      schema_(host::PluginSession::Schema()),
      tablesJson_(tables_.ToJson(plugin_, explain_.available())),
      batch_({settings_.maxResponse, host::SchemaInputFields(schema_)}),
      codes_(CodeCatalog::Load(tables_.folder())) {
  if (settings_.against != nullptr) {
    compare_ = std::make_unique<TableComparison>(
        *settings_.against, TableComparison::Settings{settings_.maxResponse, host::SchemaInputFields(schema_),
                                                      tables_.folder(), settings_.against->folder()});
    tablesJson_ = WithAgainst(tablesJson_, settings_.against->folder(), settings_.againstMessages);
  }
  AddRoutes();
  HttpTransport::Settings transport;
  transport.headLimit = kHeadLimit;
  transport.maxBody = settings_.maxBody;
  transport.maxResponse = settings_.maxResponse;
  transport.requestTimeout = settings_.requestTimeout;
  transport.idleTimeout = settings_.idleTimeout;
  transport.maxConnections = settings_.maxConnections;
  transport.keepAliveMax = kKeepAliveMax;
  transport.workers = settings_.threads;
  transport.ioThreads = kIoThreads;
  transport.defaultHeaders = {{"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Cache-Control", "no-store"}};
  transport_ = std::make_unique<HttpTransport>(std::move(transport), *this);
}

WorkbenchServer::~WorkbenchServer() = default;

void WorkbenchServer::AddRoutes() {
  using Body = HttpRoute::Body;
  using Runs = HttpRoute::Runs;
  const size_t maxResponse = settings_.maxResponse;

  routes_.push_back({"GET", "/api/schema", Body::kNone, Runs::kInline,
                     [this](const HttpRequest&, HttpReply& reply) { reply.SetBorrowedContent(schema_, kJson); }});
  routes_.push_back({"GET", "/api/tables", Body::kNone, Runs::kInline,
                     [this](const HttpRequest&, HttpReply& reply) { reply.SetBorrowedContent(tablesJson_, kJson); }});
  routes_.push_back({"POST", "/api/group", Body::kRead, Runs::kOnWorker,
                     [maxResponse](const HttpRequest& request, HttpReply& reply) {
                       Answer(reply, &CS_Process, RequestText(request), maxResponse);
                     }});
  routes_.push_back({"POST", "/api/explain", Body::kRead, Runs::kOnWorker,
                     [this, maxResponse](const HttpRequest& request, HttpReply& reply) {
                       if (!explain_.available()) {
                         reply.Refuse(501, "this build of the plug-in has no explanation export");
                         return;
                       }
                       Answer(reply, explain_.function(), RequestText(request), maxResponse);
                     }});

  routes_.push_back({"GET", "/api/codes", Body::kNone, Runs::kInline,
                     [this](const HttpRequest& request, HttpReply& reply) {
                       Send(reply, codes_.Codes(Parameter(request, "item"), Parameter(request, "prefix"),
                                                Parameter(request, "limit")));
                     }});
  routes_.push_back({"POST", "/api/batch", Body::kRead, Runs::kOnWorker,
                     [this](const HttpRequest& request, HttpReply& reply) {
                       Send(reply, batch_.Group(request.body, Parameter(request, "format"),
                                                Parameter(request, "mode"), Parameter(request, "name")));
                     }});
  routes_.push_back({"POST", "/api/compare", Body::kRead, Runs::kOnWorker,
                     [this](const HttpRequest& request, HttpReply& reply) {
                       if (!compare_) {
                         reply.Refuse(404, "no second table set to compare with: start krv-serve with --against NEW");
                         return;
                       }
                       Send(reply, compare_->Compare(request.body, Parameter(request, "format"),
                                                     Parameter(request, "mode"), Parameter(request, "name")));
                     }});

  // The page's files, each under its own name and index.html also as "/".
  for (const PageAssets::File& file : PageAssets::Files()) {
    auto serveFile = [&file](const HttpRequest&, HttpReply& reply) {
      reply.SetHeader("Content-Security-Policy", kPagePolicy);
      reply.SetHeader("X-Frame-Options", "DENY");
      reply.SetBorrowedContent(file.content, PageAssets::ContentType(file.name));
    };
    routes_.push_back({"GET", "/" + std::string(file.name), Body::kNone, Runs::kInline, serveFile});
    if (file.name == "index.html") routes_.push_back({"GET", "/", Body::kNone, Runs::kInline, serveFile});
  }
}

std::string WorkbenchServer::AllowedMethods(std::string_view path) const {
  std::string allow;
  for (const HttpRoute& route : routes_) {
    if (route.path != path) continue;
    if (!allow.empty()) allow += ", ";
    allow += route.method;
    if (route.method == "GET") allow += ", HEAD";
  }
  return allow;
}

const HttpRoute* WorkbenchServer::Admit(const HttpRequest& head, HttpReply& reply) const {
  if (std::find(std::begin(kKnownMethods), std::end(kKnownMethods), head.method) == std::end(kKnownMethods)) {
    reply.RefuseAndClose(400, "the request could not be read");
    return nullptr;
  }
  if (!AdmitOrigin(head, reply, settings_.loopbackOnly, settings_.allowOrigins)) return nullptr;
  const std::string_view method = head.method == "HEAD" ? std::string_view("GET") : head.method;
  for (const HttpRoute& route : routes_) {
    if (route.method != method || route.path != head.path) continue;
    const std::optional<std::string_view> type = head.Header("Content-Type");
    if (route.body == HttpRoute::Body::kRead && type && StartsWithNoCase(*type, "multipart/form-data")) {
      reply.RefuseAndClose(415, "the request body must be JSON, not a multipart form");
      return nullptr;
    }
    return &route;
  }
  // No route: 405 with the methods the path takes, for a path that exists
  // with another method; 404 for everything else. A request that may carry
  // a body is refused without reading it, so its connection closes.
  const std::string allow = AllowedMethods(head.path);
  if (allow.empty()) {
    reply.Refuse(404, "no such page or endpoint");
  } else {
    reply.Refuse(405, "wrong method for " + head.path);
    reply.SetHeader("Allow", allow);
  }
  reply.close = method != "GET" && method != "OPTIONS";
  return nullptr;
}

int WorkbenchServer::Bind() { return transport_->Bind(settings_.host, settings_.port); }

bool WorkbenchServer::Serve() { return transport_->Serve(); }

void WorkbenchServer::Stop() { transport_->Stop(); }

}  // namespace krv::serve
