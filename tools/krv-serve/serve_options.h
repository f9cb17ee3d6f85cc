#ifndef KRV_TOOLS_KRV_SERVE_SERVE_OPTIONS_H_
#define KRV_TOOLS_KRV_SERVE_SERVE_OPTIONS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/option_table.h"
#include "web_origin.h"

namespace krv::serve {

// What the user asked krv-serve for. Parse fills every default, so the
// server can rely on a complete, consistent set.
struct ServeOptions {
  enum class Command { kServe, kHelp, kVersion };

  static constexpr size_t kDefaultMaxBody = 1024 * 1024;
  static constexpr size_t kDefaultMaxResponse = 32 * 1024 * 1024;
  static constexpr unsigned kDefaultRequestTimeout = 5;  // seconds
  static constexpr unsigned kDefaultIdleTimeout = 2;     // seconds
  static constexpr unsigned kMaximumTimeout = 3600;      // seconds, for both
  static constexpr unsigned kDefaultMaxConnections = 512;
  static constexpr unsigned kMaximumConnections = 65536;
  // What --threads accepts.
  static constexpr unsigned kMinimumThreads = 1;
  static constexpr unsigned kMaximumThreads = 256;
  // Without --threads: the cores, within these bounds.
  static constexpr unsigned kMinimumDefaultThreads = 4;
  static constexpr unsigned kMaximumDefaultThreads = 64;

  Command command = Command::kServe;
  std::string tables;                // --tables, required for kServe
  std::string against;               // --against: a second set to compare with; empty: none
  std::string host = "127.0.0.1";    // --host
  int port = 8021;                   // --port; 0: any free port
  unsigned threads = 0;              // --threads; Parse fills the default
  size_t maxBody = kDefaultMaxBody;  // --max-body, in bytes
  size_t maxResponse = kDefaultMaxResponse;  // --max-response, in bytes
  std::vector<WebOrigin> allowOrigins;       // --allow-origin, in the order given
  unsigned requestTimeout = kDefaultRequestTimeout;  // --request-timeout, seconds
  unsigned idleTimeout = kDefaultIdleTimeout;        // --idle-timeout, seconds
  unsigned maxConnections = kDefaultMaxConnections;  // --max-connections

  // True when `host` names a loopback address, which only this machine can
  // reach.
  bool LoopbackOnly() const { return IsLoopback(host); }

  // True for "localhost" (in any case), 127.0.0.0/8, ::1 and ::ffff:127.x.
  static bool IsLoopback(std::string_view name);

  // Reads argv. Throws tools::UsageError, which says which argument is
  // wrong.
  static ServeOptions Parse(int argc, char** argv);

  // The options of krv-serve, each declared once, reading into `options`
  // (which must outlive the table).
  static tools::OptionTable Options(ServeOptions& options);

  // The text of --help.
  static std::string Help();

  // The option list of the manual page (roff).
  static std::string ManualOptions();
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_SERVE_OPTIONS_H_
