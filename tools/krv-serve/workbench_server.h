#ifndef KRV_TOOLS_KRV_SERVE_WORKBENCH_SERVER_H_
#define KRV_TOOLS_KRV_SERVE_WORKBENCH_SERVER_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "batch_grouping.h"
#include "code_catalog.h"
#include "explain_export.h"
#include "table_comparison.h"
#include "table_set_child.h"
#include "http_route.h"
#include "http_service.h"
#include "table_set_info.h"
#include "web_origin.h"

namespace krv::serve {

class HttpTransport;

// The workbench's HTTP server: the page and seven JSON endpoints over the
// prepared plug-in.
//
//   GET  /, /index.html, /workbench.css, /workbench.js   the page
//   GET  /api/schema    the plug-in's schema document, as CS_GetSchema gives it
//   GET  /api/tables    the prepared table set (TableSetInfo) and whether
//                       the plug-in explains
//   POST /api/group     body: a request; answer: the plug-in's response, exactly
//   POST /api/explain   body: a request, optionally with "WhyNot"; answer:
//                       CS_Explain's document (501 when the plug-in has none)
//   POST /api/batch?format=csv|jsonl[&mode=APC|NAC][&name=FILE]
//                       body: a file of cases; answer: its rows, warnings,
//                       summary and krv-group's output (see BatchGrouping)
//   GET  /api/codes?item=NAME[&prefix=TEXT][&limit=N]
//                       the codes the validation lists accept (CodeCatalog)
//   POST /api/compare?format=case|csv|jsonl[&mode=APC|NAC][&name=FILE]
//                       with --against: both sets' answers and what differs
//                       (TableComparison); 404 without a second set
//
// The plug-in's answers pass through unchanged with status 200, also for a
// body that is not a valid request ("{}"): the server judges no request
// itself. Its own refusals are JSON objects {"Error": "..."}: 413 for a
// body over the cap, 414 or 431 for a request line or headers longer than
// the head's limit (see HttpTransport), 415 for a multipart body, 422 for an answer over its
// limit, 404 for any other path, 405 with an Allow header for a wrong method
// (OPTIONS included) on a known path, 400 for a Host header that is not a
// host and an optional port, 403 for a foreign Host header on a loopback
// server (so that a web page whose name was pointed at 127.0.0.1 cannot read
// the answers), and 403 for a request other than GET and HEAD whose Origin
// header names neither the server's own origin (the one its Host names) nor
// one of Settings::allowOrigins (so that no other web page can make it work;
// a client that sends no Origin, such as curl, is served). A reply that
// closes the connection says so and never offers keep-alive. The limits on
// connections, time and sizes are HttpTransport's, set from Settings.
//
// The endpoints are one table of HttpRoute (AddRoutes): a new endpoint is
// one entry, and the 404 and 405 answers (with Allow) follow from the table.
//
// The plug-in must be prepared before Bind; the server never prepares it.
class WorkbenchServer final : public HttpService {
 public:
  struct Settings {
    std::string host;
    int port = 0;          // 0: any free port
    size_t threads = 4;    // requests handled at once
    size_t maxBody = 0;    // largest request body in bytes
    size_t maxResponse = 0;  // largest answer of the plug-in in bytes
    bool loopbackOnly = true;
    std::vector<WebOrigin> allowOrigins;  // web origins beside its own that may post
    // The second table set of --against, or null; borrowed, it must
    // outlive the server.
    TableSetChild* against = nullptr;
    std::vector<std::string> againstMessages;  // its prepare messages
    std::chrono::milliseconds requestTimeout{5000};  // a request's head and body together
    std::chrono::milliseconds idleTimeout{2000};     // a kept-alive connection between requests
    size_t maxConnections = 512;                     // connections held open at once
  };

  WorkbenchServer(Settings settings, TableSetInfo tables, std::string plugin);
  ~WorkbenchServer() override;

  WorkbenchServer(const WorkbenchServer&) = delete;
  WorkbenchServer& operator=(const WorkbenchServer&) = delete;

  // Binds the listening socket. Returns the port, or -1 when the address
  // cannot be used.
  int Bind();

  // Accepts and serves connections until Stop; returns false when the
  // listening failed. Call once, after a successful Bind.
  bool Serve();

  // Makes Serve return promptly: requests in the workers' hands are
  // answered, every other connection is closed (HttpTransport::Stop); also
  // when Serve has not begun yet, but is about to. Safe from any thread.
  void Stop();

  bool explainAvailable() const { return explain_.available(); }

  // The host and origin checks, then the route of the request's method and
  // path (HEAD takes GET's), or the refusal. From any thread.
  const HttpRoute* Admit(const HttpRequest& head, HttpReply& reply) const override;

 private:
  void AddRoutes();
  // The methods the route table takes for `path` ("GET, HEAD", "POST"), or
  // empty when it has none.
  std::string AllowedMethods(std::string_view path) const;

  Settings settings_;
  TableSetInfo tables_;
  std::string plugin_;
  ExplainExport explain_;
  std::string schema_;
  std::string tablesJson_;
  BatchGrouping batch_;
  CodeCatalog codes_;
  std::unique_ptr<TableComparison> compare_;  // with --against only
  std::vector<HttpRoute> routes_;
  std::unique_ptr<HttpTransport> transport_;
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_WORKBENCH_SERVER_H_
