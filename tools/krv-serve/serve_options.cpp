/*
 * Turns the command line into a ServeOptions and prints the texts that describe it. Options builds
 * one table in which an option's names, help, manual text, accepted range and the code that stores
 * its value stand together; Parse runs argv through that table, while Help and ManualOptions only
 * ask it for text. Parse then checks what no single option can: that --tables was given, and how
 * many threads to use when --threads was not. IsLoopback stands apart and judges the spelling of
 * an address alone.
 */
#include "serve_options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "common/argument_list.h"
#include "common/nearest_name.h"
#include "common/option_value.h"
#include "common/tool_error.h"

namespace krv::serve {

using tools::UsageError;

namespace {

// Help puts the option list between this text and kAfterOptions, so this one ends with the heading
// of the list and the other begins with an empty line.
constexpr const char kUsage[] =
    "Usage: krv-serve --tables DIR [options]\n"
    "\n"
    "Serves the grouping workbench: one page to build a case, group it with the\n"
    "KRV plug-in and see why it grouped so. Open the address it prints.\n"
    "\n"
    "Options:\n";

constexpr const char kAfterOptions[] =
    "\n"
    "Exit status: 0 stopped by SIGINT or SIGTERM, 1 the tables could not be\n"
    "prepared (those of --against too), 2 usage error or the address cannot be\n"
    "used.\n";

// Where the descriptions of --help begin.
constexpr size_t kHelpColumn = 23;

}  // namespace

// Judges the text alone, without a name lookup: a host name other than "localhost" is not loopback
// here, even if it resolves to 127.0.0.1. The tries go from the name to IPv4 to IPv6, and whatever
// fits none of them is false.
bool ServeOptions::IsLoopback(std::string_view name) {
  constexpr std::string_view kLocalhost = "localhost";
  // The sizes must be equal before std::equal runs, because it reads as many characters of
  // kLocalhost as name has. Only the characters of name are lowered, as kLocalhost is already in
  // small letters; the cast to unsigned char is needed because tolower is undefined for negative
  // values.
  if (name.size() == kLocalhost.size() &&
      std::equal(name.begin(), name.end(), kLocalhost.begin(),
                 [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
    return true;
  }
  // inet_pton wants a terminated string, which a string_view does not promise.
  const std::string text(name);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
}

// The take functions hold a reference to the caller's object and write into it while arguments are
// parsed. The default texts of --host and --port are read from that object now, when the table is
// built, so it must still hold its defaults at this point for the help to be right.
tools::OptionTable ServeOptions::Options(ServeOptions& options) {
  tools::OptionTable table;
  table.Add({.name = "--tables", .shortName = 't', .valueName = "DIR",
             .help = "directory of the encrypted table files (required)",
             .manual = "The directory of the encrypted table files; required.",
             .take = [&options](std::string_view as, std::string_view value) {
               if (value.empty()) throw UsageError(std::string(as) + " needs a directory");
               options.tables = value;
             }});
  table.Add({.name = "--against", .valueName = "NEW",
             .help = "also prepare the table set NEW (in a process of its\n"
                     "own), to compare with the --tables set on the page",
             .manual = "A second directory of encrypted table files, prepared in a process of its own: the page "
                       "and POST /api/compare then show what the --tables set and this one answer for a case "
                       "or a file, and what differs, as krv-group compare reports it.",
             .take = [&options](std::string_view as, std::string_view value) {
               // An empty against means that there is no second set, so an empty value is refused
               // rather than silently turning the comparison off.
               if (value.empty()) throw UsageError(std::string(as) + " needs a directory");
               options.against = value;
             }});
  table.Add({.name = "--host", .valueName = "ADDR", .defaultText = options.host,
             .help = "address to listen on (default {default}, this machine\n"
                     "only; any other address lets others reach the server)",
             .manual = "The address to listen on (default {default}, this machine only; any other\n"
                       "address lets others reach the server).",
             .take = [&options](std::string_view, std::string_view value) {
               if (value.empty()) throw UsageError("--host needs an address");
               options.host = value;
             }});
  table.Add({.name = "--port", .shortName = 'p', .valueName = "N", .defaultText = std::to_string(options.port),
             .help = "port to listen on (default {default}; 0 picks a free one)",
             .manual = "The port to listen on (default {default}; 0 picks a free one).",
             .take = [&options](std::string_view as, std::string_view value) {
               // 65535 is the highest TCP port. Zero is let through because it asks for any free
               // port.
               options.port = static_cast<int>(tools::ParseCount(as, value, 0, 65535));
             }});
  table.Add({.name = "--threads", .shortName = 'j', .valueName = "N",
             // The accepted range and the default, both from the bounds that
             // the value is checked against and the default is taken within.
             .defaultText = std::to_string(kMinimumThreads) + " to " + std::to_string(kMaximumThreads) +
                            " (default: the number\nof cores, at least " + std::to_string(kMinimumDefaultThreads) +
                            ", at most " + std::to_string(kMaximumDefaultThreads) + ")",
             .help = "requests served at once, {default}",
             .take = [&options](std::string_view as, std::string_view value) {
               // An explicit number may go below or above the bounds of the default: 1 and 256 are
               // both accepted here, although the default stays within 4 and 64.
               options.threads =
                   static_cast<unsigned>(tools::ParseCount(as, value, kMinimumThreads, kMaximumThreads));
             }});
  table.Add({.name = "--max-body", .valueName = "N", .defaultText = std::to_string(kDefaultMaxBody),
             .help = "largest request body in bytes (default {default});\n"
                     "larger ones are answered 413",
             .manual = "The largest request body in bytes (default {default}); larger ones are answered 413.",
             .take = [&options](std::string_view as, std::string_view value) {
               // From 256 bytes up to 1 GiB (1073741824 bytes).
               options.maxBody = static_cast<size_t>(tools::ParseCount(as, value, 256, uint64_t{1} << 30));
             }});
  table.Add({.name = "--max-response", .valueName = "N", .defaultText = std::to_string(kDefaultMaxResponse),
             .help = "largest answer of the plug-in in bytes (default\n"
                     "{default}); a request whose answer is longer gets 422",
             .manual = "The largest answer of the plug-in in bytes (default {default}); a request whose\n"
                       "answer is longer gets 422.",
             .take = [&options](std::string_view as, std::string_view value) {
               // From 4096 bytes up to 2 GiB. The shift is done in uint64_t because 2147483648
               // does not fit a 32-bit int.
               options.maxResponse = static_cast<size_t>(tools::ParseCount(as, value, 4096, uint64_t{1} << 31));
             }});
  table.Add({.name = "--max-connections", .valueName = "N", .defaultText = std::to_string(kDefaultMaxConnections),
             .help = "connections held open at once (default {default});\n"
                     "one more is answered 503 with Retry-After",
             .manual = "The connections held open at once (default {default}); one more is answered 503\n"
                       "with Retry-After and closed, and beyond a few dozen of those further clients wait\n"
                       "in the system's listen queue. Slow and idle clients hold a connection, never a\n"
                       "thread.",
             .take = [&options](std::string_view as, std::string_view value) {
               // At least one connection, since with zero no client could be served.
               options.maxConnections = static_cast<unsigned>(tools::ParseCount(as, value, 1, kMaximumConnections));
             }});
  table.Add({.name = "--request-timeout", .valueName = "SECONDS",
             .defaultText = std::to_string(kDefaultRequestTimeout),
             .help = "time for a request's head and body together,\n"
                     "and again for its answer (default {default})",
             .manual = "The time a client has to send one request, its head and body together, from its\n"
                       "first byte (default {default}); the sending of the answer has as long again. A client\n"
                       "that takes longer is disconnected.",
             .take = [&options](std::string_view as, std::string_view value) {
               // Whole seconds from 1 to 3600; zero is refused, so it cannot be used to mean "no
               // limit". --idle-timeout has the same range.
               options.requestTimeout = static_cast<unsigned>(tools::ParseCount(as, value, 1, kMaximumTimeout));
             }});
  table.Add({.name = "--idle-timeout", .valueName = "SECONDS", .defaultText = std::to_string(kDefaultIdleTimeout),
             .help = "how long a kept-alive connection may wait for its\n"
                     "next request (default {default})",
             .manual = "How long a kept-alive connection may wait for its next request before it is\n"
                       "closed (default {default}).",
             .take = [&options](std::string_view as, std::string_view value) {
               options.idleTimeout = static_cast<unsigned>(tools::ParseCount(as, value, 1, kMaximumTimeout));
             }});
  table.Add({.name = "--allow-origin", .valueName = "ORIGIN",
             .help = "pages of ORIGIN may post too\n"
                     "(http://name:port; repeatable); posts from any other\n"
                     "web origin than the server's own are answered 403",
             .manual = "Let pages of ORIGIN (such as http://name:port) post to the server; may be\n"
                       "given more than once. A post that a browser sends from any other web origin than\n"
                       "the server's own is answered 403; a client that sends no Origin is served.",
             .take = [&options](std::string_view as, std::string_view value) {
               // The value is parsed here, so that a malformed origin stops the start with a usage
               // error instead of being kept as text that matches nothing.
               std::optional<WebOrigin> origin = WebOrigin::FromOrigin(value);
               if (!origin) {
                 throw UsageError(std::string(as) + " needs an origin such as http://name:port, not \"" +
                                  std::string(value) + "\"");
               }
               // Appending is what makes the option repeatable; the other options with a value
               // overwrite what was there.
               options.allowOrigins.push_back(*std::move(origin));
             }});
  // Setting command is all that --help and --version do. Parse returns on it before it asks for
  // --tables, so either works without a table directory.
  table.Add({.name = "--help", .shortName = 'h', .help = "show this help", .manual = "Show the usage.",
             .take = [&options](std::string_view, std::string_view) { options.command = Command::kHelp; },
             .ends = true});
  table.Add({.name = "--version", .help = "show the plug-in's name and version",
             .manual = "Show the program's and the plug-in's version.",
             .take = [&options](std::string_view, std::string_view) { options.command = Command::kVersion; },
             .ends = true});
  return table;
}

// No argument is parsed here, so the object serves only to supply the default values that the text
// shows. ManualOptions does the same.
std::string ServeOptions::Help() {
  ServeOptions unused;
  return kUsage + Options(unused).Help(kHelpColumn) + kAfterOptions;
}

std::string ServeOptions::ManualOptions() {
  ServeOptions unused;
  return Options(unused).Manual();
}

// The order matters: the table fills options first, then a command other than kServe returns
// early, and only then are the requirements of serving checked and the thread count settled.
ServeOptions ServeOptions::Parse(int argc, char** argv) {
  ServeOptions options;
  tools::ArgumentList arguments(argc, argv);
  const tools::OptionTable table = Options(options);
  const std::vector<std::string> names = table.LongNames();
  // krv-serve takes no operands: a word is as unknown as a misspelt option.
  auto unknown = [&names](std::string_view argument, std::string_view name) {
    const std::string nearest = tools::NearestName(name, names);
    throw UsageError("unknown argument \"" + std::string(argument) + "\"" +
                     (nearest.empty() ? "" : " (did you mean " + nearest + "?)"));
  };
  // Both callbacks end in the same error. A plain word is passed twice, as the text to quote and
  // as the name to look for among the long names; when no name is near enough, the hint is left
  // out.
  const std::vector<tools::OptionTable::Given> given =
      table.Parse(arguments, {.operand = [&unknown](std::string_view word) { unknown(word, word); },
                              .unknown = unknown});
  // For help and version the rest does not apply: tables may be empty and threads stays 0.
  if (options.command != Command::kServe) return options;
  if (options.tables.empty()) throw UsageError("--tables DIR is required");
  // Looks at which options were given, not at the value, so a number the user chose is never
  // pulled into the default bounds.
  const bool threadsGiven = std::any_of(given.begin(), given.end(), [](const tools::OptionTable::Given& option) {
    return option.option->name == "--threads";
  });
  if (!threadsGiven) {
    // hardware_concurrency may return 0 when the count is unknown, and the clamp turns that into
    // 4. Likewise 2 cores give 4 threads, 12 give 12 and 128 give 64.
    options.threads = std::clamp(std::thread::hardware_concurrency(), kMinimumDefaultThreads, kMaximumDefaultThreads);
  }
  return options;
}

}  // namespace krv::serve
