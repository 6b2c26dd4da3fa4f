// zorv-host: loads the plug-in into a PluginHost on the machine's clock, with
// a workspace's host resources, the simulated game server and game client,
// serves it all over HTTP on 127.0.0.1 and runs the host loop on this thread
// until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "host/clock.h"
#include "host/curl_transport.h"
#include "host/host_loop.h"
#include "host/plugin_host.h"
#include "logging/logger.h"
#include "zorv-host/demo_workspace.h"
#include "zorv-host/game_client.h"
#include "zorv-host/game_server.h"
#include "zorv-host/http_front.h"
#include "zorv-host/options.h"
#include "zorv-host/security.h"
#include "zorv-host/transfer_board.h"
#include "zorv-host/workspace.h"

namespace Zorv::Host {
namespace {

constexpr char kStopping[] = "zorv-host is stopping";

// The plug-in reports a failed transfer as "HTTP status 0", without the
// cause, so zorv-host prints the transport's reason for each failure.
class ReportingTransport final : public HttpTransport {
 public:
  explicit ReportingTransport(HttpTransport& inner) : inner_(inner) {}
  HttpResponse Send(const HttpRequest& request) override {
    HttpResponse response = inner_.Send(request);
    if (response.resultCode != 0) {
      std::fprintf(stderr, "zorv-host: %s %s failed: %s\n",
                   request.methodText.empty() ? "GET" : request.methodText.c_str(),
                   request.url.c_str(), response.errorText.c_str());
    }
    return response;
  }
  bool MayBlock() const override { return inner_.MayBlock(); }

 private:
  HttpTransport& inner_;
};

// A stop may come while a plug-in callback waits for a server answer that
// never comes: the loop stops only once that callback returns. So the server
// answers every request still open, and every later one, with an error.
void EndServiceWaits(PluginHost& host) {
  ServiceProxyServer& proxy = host.ServiceProxy();
  for (const char* method : {"getMultipleMetadata", "getDownloadUrl"})
    proxy.Answer(kReplayService, method, ServiceAnswer::Error(kStopping));
  proxy.RespondToOpen(ServiceAnswer::Error(kStopping));
}

// Only code shared with the plug-in logs through this process's Logger: above
// all the replay-file reader, which the game server uses on its folder. The
// Logger starts with its console targets attached, so a broken server file
// would put the reader's WARN line on zorv-host's standard error. Such lines
// are the plug-in's to log (its library has a Logger of its own, routed to
// the host's log), so this one writes nowhere.
void DetachConsoleLog() {
  std::lock_guard lock(Logger::Lock());
  Logger* logger = Logger::Get();
  if (logger == nullptr) return;
  logger->stdErrTarget().detach();
  logger->stdOutTarget().detach();
  logger->debuggerTarget().detach();
}

int Run(const Options& options) {
  // Held for the whole run: a Logger made afresh would have its console targets again.
  const LoggerReference logger;
  DetachConsoleLog();
  if (options.demo) {
    bool created = false;
    const std::string error = CreateDemoWorkspace(options.workspace, &created);
    if (!error.empty()) {
      std::fprintf(stderr, "zorv-host: %s\n", error.c_str());
      return 1;
    }
    if (created)
      std::printf("zorv-host: created the demo workspace %s\n", options.workspace.c_str());
  } else if (!std::filesystem::is_directory(options.workspace)) {
    std::fprintf(stderr, "zorv-host: %s is not a folder\n", options.workspace.c_str());
    return 1;
  }
  const Workspace workspace(options.workspace);

  SteadyClock clock;
  // Told of each download's progress, for the front; outlives the transport.
  TransferBoard transfers;
  CurlHttpTransport::Options transportOptions = options.transport;
  transportOptions.progress = transfers.Observer();
  CurlHttpTransport curl(transportOptions);
  ReportingTransport transport(curl);
  // The host keeps as many entries of each record (events, calls, log lines)
  // as the front answers: 10,000 of them, each value with an arena of its own,
  // took over 200 MB when 10,000 downloads were asked at once.
  const size_t keep = HttpFront::Config{}.keep;
  PluginHost host({.clock = &clock, .transport = &transport, .keep = keep});
  transfers.Attach(host);
  if (const std::string error = LoadHostResources(workspace.Root(), host); !error.empty()) {
    std::fprintf(stderr, "zorv-host: %s\n", error.c_str());
    return 1;
  }
  uint16_t port = 0;
  GameServer server(host, workspace.ServerFolder(), [&port](const std::string& name) {
    return "http://127.0.0.1:" + std::to_string(port) + "/zorv-host/v1/server/files/" + name;
  });
  GameClient client(host, {.watchSeconds = options.watchSeconds, .command = options.gameClient});
  if (const std::string error = host.Load(options.plugin); !error.empty()) {
    std::fprintf(stderr, "zorv-host: cannot load %s: %s\n", options.plugin.c_str(), error.c_str());
    return 1;
  }
  if (!host.Initialize()) {
    std::fprintf(stderr, "zorv-host: the plug-in refused to initialise\n");
    return 1;
  }
  const std::string token = options.auth ? MakeToken() : std::string();
  HttpFront front(host, server,
                  {.auth = options.auth,
                   .token = token,
                   .console = options.console,
                   .limits = options.limits,
                   .transfers = &transfers});
  if (const std::string error = front.Start(options.port, options.consolePort); !error.empty()) {
    std::fprintf(stderr, "zorv-host: %s\n", error.c_str());
    return 1;
  }
  port = front.Port();
  LockFile lock;
  if (const std::string error = lock.Write(workspace.Root(), port, token, front.ConsolePort());
      !error.empty()) {
    std::fprintf(stderr, "zorv-host: %s\n", error.c_str());
    return 1;
  }
  std::printf("zorv-host: serving %s on http://127.0.0.1:%u\n", workspace.Root().c_str(), port);
  if (options.auth) std::printf("zorv-host: token %s\n", token.c_str());
  if (const uint16_t consolePort = front.ConsolePort())
    std::printf("zorv-host: console http://127.0.0.1:%u/%s%s\n", consolePort,
                options.auth ? "?token=" : "", token.c_str());
  std::printf("zorv-host: lock file %s/%s\n", workspace.Root().c_str(), kLockFileName);
  std::fflush(stdout);

  HostLoop loop(host);
  // Stop signals are blocked on every thread (see main) and taken here.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGUSR1}) sigaddset(&signals, signal);
  std::thread signalThread([&] {
    int signal = 0;
    while (sigwait(&signals, &signal) == 0 && signal != SIGUSR1) {
      loop.RequestStop();
      // A download in flight holds the plug-in's callback, and so the loop,
      // until it ends: it ends now, as a failure, and so does any later one.
      curl.Stop();
      host.Work().Post([&host] { EndServiceWaits(host); });
    }
  });
  loop.Run();
  pthread_kill(signalThread.native_handle(), SIGUSR1);
  signalThread.join();

  front.Stop();
  host.Shutdown();
  host.Unload();
  lock.Remove();
  std::printf("zorv-host: stopped\n");
  return 0;
}

}  // namespace
}  // namespace Zorv::Host

int main(int argc, char** argv) {
  // Before any thread starts, so every thread inherits the mask and the stop
  // signals reach only the thread that waits for them.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGUSR1}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Zorv::Host::Options options;
  if (std::optional<int> exit = Zorv::Host::ParseOptions(argc, argv, options)) return *exit;
  return Zorv::Host::Run(options);
}
