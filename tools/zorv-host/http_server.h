// HttpServer: zorv-host's HTTP/1.1 server on 127.0.0.1, event-driven on the
// host thread's loop. It is the host thread's WorkSleeper (the thread sleeps
// on the server's sockets, its wake-up and the next deadline together) and
// its poller (RunPending serves the sockets that are ready), so a request is
// read, routed and answered on the host thread with no hand-off, and a
// plug-in call that waits nested keeps the other connections served.
//
//   HttpServer server(host, handler, HttpServer::Limits{});
//   std::string error = server.Start(0);  // binds; server.Port() is known now
//   ... HostLoop on this thread ...
//   server.Stop();
//
// Promises:
// - Every request is first shown to Handler::Admit once its headers are in,
//   before any of its body is read. A refusal (Admit's answer, or a limit
//   below) is sent at once and the connection closed: the body is never
//   read, and requests pipelined behind it are not served.
// - Limits (Limits below), each refused as said: a request line longer than
//   maxLine (414), a header line longer than maxLine, more than maxHeaders
//   headers or more than maxHeaderBytes of them (431); a body longer than
//   maxBody, whether announced (Content-Length) or counted as it comes,
//   chunked or not (413); a Content-Encoding other than identity (415); more
//   than maxBodiesBytes of bodies held at once over all connections (503).
//   A request's headers must be complete within headerTimeout of the moment
//   the connection began to wait for it (accepted, or its previous answer
//   sent): a kept-alive connection that sends nothing, or trickles bytes,
//   is closed then. A connection where nothing moves for idleTimeout is
//   closed (not an event stream). Beyond maxConnections connections, or
//   maxPerPeer from one address, a new connection is closed at once.
// - The whole request goes to Handler::Serve in a work item of the host
//   (never inside the server library's own callbacks), in the order the
//   requests came on each connection; its answer is sent when it returns.
// - An event-stream answer is sent as its source gives bytes; the source
//   wakes the connection when it has more and may end it (StreamSource).
// - A kept-alive connection serves at most keepAliveRequests requests; its
//   last answer says Connection: close. Accepted sockets have TCP_NODELAY.
// - The listening socket is bound without SO_REUSEPORT: a port in use fails
//   Start with the system's reason.
// - Listen adds a listener on another port, served the same way: each request
//   says which port took it (FrontRequest::port). The limits hold for all
//   listeners together (maxPerPeer: per listener).
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "host/plugin_host.h"
#include "host/work_queue.h"
#include "zorv-host/front_request.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace Zorv::Host {

class HttpServer final : public WorkSleeper {
 public:
  struct Limits {
    size_t maxLine = 8 * 1024;
    size_t maxHeaders = 100;
    size_t maxHeaderBytes = 64 * 1024;
    size_t maxBody = 16 * 1024 * 1024;
    size_t maxBodiesBytes = 64 * 1024 * 1024;
    std::chrono::seconds headerTimeout{10};
    std::chrono::seconds idleTimeout{30};
    unsigned maxConnections = 512;
    unsigned maxPerPeer = 256;
    size_t keepAliveRequests = 1000;
  };

  class Handler {
   public:
    virtual ~Handler() = default;
    // The request's headers (its body is empty yet): an answer refuses it.
    virtual std::optional<FrontAnswer> Admit(const FrontRequest& request) = 0;
    // The whole request, on the host thread, in a work item.
    virtual FrontAnswer Serve(const FrontRequest& request) = 0;
    // Once a second while the server runs.
    virtual void Tick() {}
  };

  // `host` and `handler` outlive the server.
  HttpServer(PluginHost& host, Handler& handler, Limits limits);
  ~HttpServer() override;
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:port (0: a free port) and installs the server on the
  // host's loop. Answers the empty text, or why it cannot listen.
  std::string Start(uint16_t port);
  // One more listener, once started: binds 127.0.0.1:port (0: a free port)
  // and answers its port, or 0 and why it cannot listen in `error`.
  uint16_t Listen(uint16_t port, std::string& error);
  // The port Start bound.
  uint16_t Port() const { return port_; }
  // Closes every connection and takes the server off the host's loop. On the
  // host thread, outside the host's pending work.
  void Stop();

  // WorkSleeper.
  void Sleep(std::optional<std::chrono::nanoseconds> timeout) override;
  void Wake() noexcept override;

  const Limits& GetLimits() const { return limits_; }
  size_t Connections() const { return peers_.size(); }

 private:
  struct Listener;
  struct Peer;
  struct Exchange;
  struct StreamReader;
  // The library's callbacks (http_server.cpp).
  struct Callbacks;
  friend struct Callbacks;

  // Binds `port` and starts the library's server on it; "" or why not.
  std::string Open(uint16_t port, uint16_t& bound);
  // The host's poller: serves the sockets that are ready and the deadlines due.
  void Poll();
  void CheckDeadlines();
  int OnRequest(MHD_Connection* connection, Exchange& exchange, const char* data, size_t* size);
  // Posts the exchange's work item; false when the host takes no more work.
  bool Defer(const std::shared_ptr<Exchange>& exchange);
  int Answer(MHD_Connection* connection, FrontAnswer answer);

  PluginHost& host_;
  Handler& handler_;
  Limits limits_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  // The wake-up, then each listener's epoll descriptor.
  std::vector<pollfd> sleepFds_;
  int wake_ = -1;
  uint16_t port_ = 0;
  bool polling_ = false;
  std::chrono::steady_clock::time_point nextTick_{};
  std::unordered_set<Peer*> peers_;
  // Request bodies held now, over all connections.
  size_t bodiesBytes_ = 0;
};

}  // namespace Zorv::Host
