// HttpFront: zorv-host's routes and guards over its HTTP server, all on the
// host thread (http_server.h): the server reads a request, the front admits
// or refuses it by its headers, then serves it in a work item of the host.
//
//   HttpFront front(host, server, {.auth = true, .token = token});
//   std::string error = front.Start(0);   // binds; front.Port() is known now
//   ... HostLoop on this thread ...
//   front.Stop();                          // before the plug-in shuts down
//
// Routes (front_routes.cpp): the plug-in's functions at their paths, any
// other path a host resource (GET, PUT, DELETE), GET /events, GET /help and
// the /zorv-host/v1/ routes (log, telemetry, server rules and files).
// Promises:
// - Only the simulated server's files (GET /zorv-host/v1/server/files/...)
//   are served without the token; a wrong Host header, a foreign Origin or a
//   request a browser marks "Sec-Fetch-Site: cross-site" is refused with 403
//   before anything else, a missing token with 401. A refused request's body
//   is never read and its connection is closed.
// - No answer carries Access-Control-Allow-Origin. Every answer of Admit and
//   Serve carries the console's Content-Security-Policy, nosniff and
//   no-referrer headers (console_auth.h).
// - With the console, GET /?token=<token> answers 303 to "/" with the session
//   cookie (a wrong token 401), and that cookie then counts as the token on
//   same-origin requests (console_auth.h); "/" without either is 401 in
//   plain text. Without it, those paths are the routes they were.
// - Started with a console port, the front listens there too and serves
//   every route on both ports, but the page, its files, the token trade and
//   the cookie only on the console's port: the main port is then as without
//   the console. Each port checks Host and Origin against itself.
// - A server file is opened beneath the server folder's descriptor, never
//   through a link, a regular file only, and sent from that same descriptor;
//   one byte range at most (a Range of several is ignored).
// - A request whose work cannot run any more (the host is stopping) is
//   answered 503.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "host/plugin_host.h"
#include "host/ring_buffer.h"
#include "zorv-host/console_feed.h"
#include "zorv-host/event_stream.h"
#include "zorv-host/http_server.h"
#include "zorv-host/resource_limits.h"

namespace Zorv::Host {

class GameServer;
class TransferBoard;

struct TelemetryEntry {
  std::string name;
  BindingProperty fields;
};

class HttpFront final : public HttpServer::Handler {
 public:
  struct Config {
    bool auth = true;
    std::string token;
    size_t keep = 1000;  // log and telemetry entries answered
    // The console page at "/", its files under /zorv-host/console/, and the
    // trade of the token in its address for a session cookie.
    bool console = true;
    HttpServer::Limits limits{};
    // The transfers answered at /zorv-host/v1/transfers and told to the
    // event stream; null: none. Outlives the front.
    TransferBoard* transfers = nullptr;
  };

  // On the host thread, with the plug-in initialised: taps the host's events
  // and takes the telemetry resource. `host` and `server` outlive the front.
  HttpFront(PluginHost& host, GameServer& server, Config config);
  ~HttpFront() override;
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Binds 127.0.0.1:port (0: a free port) and serves on the host's loop;
  // with `consolePort` (0: a free port), the console goes there (see above).
  // Answers the empty text, or why it cannot listen.
  std::string Start(uint16_t port, std::optional<uint16_t> consolePort = std::nullopt);
  uint16_t Port() const { return http_.Port(); }
  // The port that serves the console: the console's own port or Port(); 0
  // when there is no console.
  uint16_t ConsolePort() const {
    return !config_.console ? 0 : ownConsolePort_ != 0 ? ownConsolePort_ : http_.Port();
  }
  // Ends the event streams, refuses handed-over work and closes every
  // connection. On the host thread, after its loop.
  void Stop();

  // HttpServer::Handler.
  std::optional<FrontAnswer> Admit(const FrontRequest& request) override;
  FrontAnswer Serve(const FrontRequest& request) override;
  void Tick() override;

 private:
  // The request came to the port that serves the console.
  bool ForConsole(const FrontRequest& request) const {
    return config_.console && request.port == ConsolePort();
  }
  FrontAnswer ServeEvents();
  // The page's file at `request.path`; nothing when it is not one of its.
  std::optional<FrontAnswer> ServeConsole(const FrontRequest& request);
  // Log lines and telemetry added since the last call, to the event stream.
  void PublishJournal();
  FrontAnswer ServeFile(const FrontRequest& request, const std::string& name);
  void ServeRoute(const FrontRequest& request, FrontAnswer& response);
  void ServeOwn(const FrontRequest& request, const std::string& path, FrontAnswer& response);
  void ServePlugin(const FrontRequest& request, FrontAnswer& response);
  void ServeResource(const FrontRequest& request, FrontAnswer& response);
  void ServeRules(const FrontRequest& request, const std::string& path, FrontAnswer& response);
  void OnEvent(const TappedEvent& event);

  PluginHost& host_;
  GameServer& server_;
  Config config_;
  HttpServer http_;
  // The console's own port, when it has one.
  uint16_t ownConsolePort_ = 0;
  EventStream events_;
  // First path segments of the plug-in's functions ("pex-replays").
  std::set<std::string> pluginRoots_;
  // Shared with the telemetry resource's handler, which the host keeps.
  std::shared_ptr<RingBuffer<TelemetryEntry>> telemetry_;
  // What HTTP clients stored as host resources.
  ResourceBudget resourceBudget_;
  RecordIndex records_;
  JournalFeed journal_;
};

}  // namespace Zorv::Host
