// krv-serve: the grouping workbench. Prepares the KRV plug-in once, through
// its exported C interface only, and serves one page with which a case is
// built, grouped and explained in the browser.

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "common/tool_error.h"
#include "host/plugin_session.h"
#include "plugin/version.h"
#include "serve_options.h"
#include "table_set_child.h"
#include "table_set_info.h"
#include "workbench_server.h"

namespace krv::serve {
namespace {

constexpr int kExitStopped = 0;
constexpr int kExitPrepareFailed = 1;
constexpr int kExitUsage = 2;

bool PrepareTables(const ServeOptions& options, std::vector<std::string>& messages) {
  const host::PrepareReport report = host::PluginSession::Prepare(options.tables);
  messages = report.messages();
  if (!report.prepared()) {
    report.PrintFailure("krv-serve", host::PrepareReport::NoReason::kSay);
    return false;
  }
  report.PrintWarnings("krv-serve");
  return true;
}

// Every connection held open, and each one being refused, takes a file
// descriptor: the soft limit is raised towards the hard one so that the
// bound on connections, not the system's default, is what clients meet.
void RaiseDescriptorLimit(unsigned maxConnections) {
  constexpr rlim_t kSpare = 256;  // refusals, the plug-in's files, the listener
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = static_cast<rlim_t>(maxConnections) + kSpare;
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

std::string Address(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

int Serve(const ServeOptions& options, const std::string& program) {
  // The signals that stop the server are taken by one thread that waits for
  // them; every other thread, started below, inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // SIGUSR1 is the listener's own wake-up when listening ends by itself.
  sigaddset(&stopSignals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // The dispositions of SIGINT and SIGTERM stay as inherited: sigwait takes
  // a blocked signal whatever its handler, and an ignore from the parent (a
  // shell's background job ignores SIGINT) is kept, as the other tools keep
  // it. The wake-up must never be ignored.
  signal(SIGUSR1, SIG_DFL);
  // A client that goes away mid-answer must not end the program.
  signal(SIGPIPE, SIG_IGN);

  // The second set's process is started first, while this one has no
  // threads and little memory to copy.
  std::unique_ptr<TableSetChild> against;
  std::vector<std::string> againstMessages;
  if (!options.against.empty()) {
    try {
      against = TableSetChild::Start(program, options.against, options.maxBody, options.maxResponse,
                                     &againstMessages);
    } catch (const tools::ToolError& error) {
      std::fprintf(stderr, "krv-serve: %s\n", error.what());
      return kExitPrepareFailed;
    }
    for (const std::string& message : againstMessages) {
      std::fprintf(stderr, "krv-serve: --against %s: %s\n", options.against.c_str(), message.c_str());
    }
  }

  std::vector<std::string> messages;
  if (!PrepareTables(options, messages)) return kExitPrepareFailed;

  WorkbenchServer::Settings settings;
  settings.host = options.host;
  settings.port = options.port;
  settings.threads = options.threads;
  settings.maxBody = options.maxBody;
  settings.maxResponse = options.maxResponse;
  settings.loopbackOnly = options.LoopbackOnly();
  settings.allowOrigins = options.allowOrigins;
  settings.against = against.get();
  settings.againstMessages = againstMessages;
  settings.requestTimeout = std::chrono::seconds(options.requestTimeout);
  settings.idleTimeout = std::chrono::seconds(options.idleTimeout);
  settings.maxConnections = options.maxConnections;
  RaiseDescriptorLimit(options.maxConnections);
  WorkbenchServer server(settings, TableSetInfo::Capture(options.tables, messages),
                         host::PluginSession::Version());

  if (!settings.loopbackOnly) {
    std::fprintf(stderr,
                 "krv-serve: warning: listening on %s, not on a loopback address: anyone who can reach "
                 "this machine can use the workbench and group with the loaded tables\n",
                 options.host.c_str());
  }
  const int port = server.Bind();
  if (port <= 0) {
    std::fprintf(stderr, "krv-serve: cannot listen on %s port %d\n", options.host.c_str(), options.port);
    return kExitUsage;
  }
  if (!server.explainAvailable()) {
    std::fprintf(stderr, "krv-serve: this plug-in has no explanation export; the page shows responses only\n");
  }
  std::printf("krv-serve: serving %s (tables %s)\n", Address(options.host, port).c_str(), options.tables.c_str());
  std::fflush(stdout);

  bool served = true;
  std::thread listener([&] {
    served = server.Serve();
    // Wake the waiting thread when listening ends by itself.
    if (!served) kill(getpid(), SIGUSR1);
  });
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.Stop();
  listener.join();
  if (!served) {
    std::fprintf(stderr, "krv-serve: listening on %s port %d failed\n", options.host.c_str(), port);
    return kExitUsage;
  }
  std::fprintf(stderr, "krv-serve: stopped\n");
  return kExitStopped;
}

}  // namespace
}  // namespace krv::serve

int main(int argc, char** argv) {
  using krv::serve::ServeOptions;
  // The hidden mode of the --against set's own process.
  if (argc > 1 && argv[1] == krv::serve::TableSetChild::kChildMode) return krv::serve::TableSetChild::ChildMain(argc, argv);
  try {
    const ServeOptions options = ServeOptions::Parse(argc, argv);
    switch (options.command) {
      case ServeOptions::Command::kHelp:
        std::fputs(ServeOptions::Help().c_str(), stdout);
        return krv::serve::kExitStopped;
      case ServeOptions::Command::kVersion:
        std::printf("krv-serve " KRV_VERSION_TEXT " (%s)\n", krv::host::PluginSession::Version().c_str());
        return krv::serve::kExitStopped;
      case ServeOptions::Command::kServe:
        return krv::serve::Serve(options, argv[0]);
    }
  } catch (const krv::tools::UsageError& error) {
    std::fprintf(stderr, "krv-serve: %s\nTry 'krv-serve --help'.\n", error.what());
    return krv::serve::kExitUsage;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "krv-serve: %s\n", error.what());
    return krv::serve::kExitUsage;
  }
  return krv::serve::kExitUsage;
}
