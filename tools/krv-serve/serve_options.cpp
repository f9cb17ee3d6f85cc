/*
 * Parse walks the arguments once, overwriting defaults as it goes, so a repeated option keeps its
 * last value. What can only be judged at the end, the required folder and the default thread
 * count, is settled after the loop. Numeric options pass through ParseCount, and a rejected
 * argument leaves as a UsageError, which main turns into exit status 2. IsLoopback serves two
 * callers: it classifies the listening address at startup and, on a loopback-only server, the name
 * in a request's Host header.
 */
#include "serve_options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "common/argument_list.h"
#include "common/nearest_name.h"
#include "common/tool_error.h"

namespace krv::serve {

using tools::UsageError;

namespace {

constexpr const char kHelp[] =
    "Usage: krv-serve --tables DIR [options]\n"
    "\n"
    "Serves the grouping workbench: one page to build a case, group it with the\n"
    "KRV plug-in and see why it grouped so. Open the address it prints.\n"
    "\n"
    "Options:\n"
    "  -t, --tables DIR     directory of the encrypted table files (required)\n"
    "      --host ADDR      address to listen on (default 127.0.0.1, this machine\n"
    "                       only; any other address lets others reach the server)\n"
    "  -p, --port N         port to listen on (default 8021; 0 picks a free one)\n"
    "  -j, --threads N      requests served at once (default: the number of cores,\n"
    "                       at least 4, at most 64)\n"
    "      --max-body N     largest request body in bytes (default 1048576);\n"
    "                       larger ones are answered 413\n"
    "      --max-response N largest answer of the plug-in in bytes (default\n"
    "                       33554432); a request whose answer is longer gets 422\n"
    "  -h, --help           show this help\n"
    "      --version        show the plug-in's name and version\n"
    "\n"
    "Exit status: 0 stopped by SIGINT or SIGTERM, 1 the tables could not be\n"
    "prepared, 2 usage error or the address cannot be used.\n";

// Accepts only text that is a decimal number from its first to its last character. An empty text,
// "-1" or an overflowing number makes from_chars report an error, while "80x" parses as 80 but
// stops before the end, so it is refused too. The bounds are inclusive, and callers pick maxima
// that fit the type they cast the result to.
unsigned long long ParseCount(std::string_view option, std::string_view text, unsigned long long minimum,
                              unsigned long long maximum) {
  unsigned long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < minimum || value > maximum) {
    throw UsageError(std::string(option) + " needs a whole number from " + std::to_string(minimum) + " to " +
                     std::to_string(maximum) + ", not \"" + std::string(text) + "\"");
  }
  return value;
}

}  // namespace

const char* ServeOptions::Help() { return kHelp; }

bool ServeOptions::IsLoopback(std::string_view name) {
  constexpr std::string_view kLocalhost = "localhost";
  // The sizes must match first, because std::equal reads as many characters from kLocalhost as the
  // name has. The cast keeps tolower defined for bytes above 127 where char is signed.
  if (name.size() == kLocalhost.size() &&
      std::equal(name.begin(), name.end(), kLocalhost.begin(),
                 [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
    return true;
  }
  // inet_pton needs a NUL-terminated string, which a string_view does not promise.
  const std::string text(name);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
}

ServeOptions ServeOptions::Parse(int argc, char** argv) {
  ServeOptions options;
  bool threadsGiven = false;
  tools::ArgumentList arguments(argc, argv);
  while (!arguments.done()) {
    const std::string_view argument = arguments.Take();
    std::string_view name = argument;
    const std::optional<std::string_view> attached = tools::ArgumentList::DetachValue(&name);
    // Evaluated only in the branches that take a value, so a plain flag never asks the argument
    // list for one.
    auto value = [&] { return arguments.Value(name, attached); };
    auto flag = [&] {
      if (attached) throw UsageError(std::string(name) + " takes no value");
    };

    // Help and version return at once: they work without --tables, and arguments after them are
    // not examined. A mistake before them still throws.
    if (name == "-h" || name == "--help") {
      flag();
      options.command = Command::kHelp;
      return options;
    } else if (name == "--version") {
      flag();
      options.command = Command::kVersion;
      return options;
    } else if (name == "-t" || name == "--tables") {
      options.tables = value();
      if (options.tables.empty()) throw UsageError(std::string(name) + " needs a directory");
    } else if (name == "--host") {
      options.host = value();
      if (options.host.empty()) throw UsageError("--host needs an address");
    } else if (name == "-p" || name == "--port") {
      options.port = static_cast<int>(ParseCount(name, value(), 0, 65535));
    } else if (name == "-j" || name == "--threads") {
      options.threads = static_cast<unsigned>(ParseCount(name, value(), 1, 256));
      threadsGiven = true;
    } else if (name == "--max-body") {
      options.maxBody = static_cast<size_t>(ParseCount(name, value(), 256, 1ull << 30));
    } else if (name == "--max-response") {
      options.maxResponse = static_cast<size_t>(ParseCount(name, value(), 4096, 1ull << 31));
    } else {
      // Only the long spellings are offered as suggestions; an empty result from NearestName
      // leaves the hint out of the message.
      static const std::vector<std::string> kOptions = {"--tables", "--host",     "--port",         "--threads",
                                                        "--max-body", "--max-response", "--help", "--version"};
      const std::string nearest = tools::NearestName(name, kOptions);
      throw UsageError("unknown argument \"" + std::string(argument) + "\"" +
                       (nearest.empty() ? "" : " (did you mean " + nearest + "?)"));
    }
  }
  if (options.tables.empty()) throw UsageError("--tables DIR is required");
  if (!threadsGiven) {
    // hardware_concurrency may return 0 when the count is unknown, which the clamp raises to 4; 16
    // cores give 16 and 128 give 64. A number given by the user skips this clamp and may be
    // anything from 1 to 256.
    options.threads = std::clamp(std::thread::hardware_concurrency(), 4u, 64u);
  }
  return options;
}

}  // namespace krv::serve
