#include "zorv-host/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

namespace Zorv::Host {

using SteadyTime = std::chrono::steady_clock::time_point;

// One listening socket and the library's server on it.
struct HttpServer::Listener {
  HttpServer* server = nullptr;
  MHD_Daemon* daemon = nullptr;
  uint16_t port = 0;
};

// One connection: when it began to wait for its next request, and how many
// it has answered.
struct HttpServer::Peer {
  MHD_Connection* connection = nullptr;
  SteadyTime waitingSince;
  bool inRequest = false;
  bool stream = false;
  bool cut = false;
  size_t answered = 0;
};

// One request, from its request line to its answer. Shared with the work
// item that serves it, which may outlive the connection.
struct HttpServer::Exchange {
  HttpServer* server = nullptr;
  MHD_Connection* connection = nullptr;
  FrontRequest request;
  bool admitted = false;
  bool refused = false;
  bool deferred = false;
  bool suspended = false;
  bool askedAgain = false;
  bool countedBody = false;
  std::optional<FrontAnswer> answer;
  // The completion callback's hold on the exchange.
  std::shared_ptr<Exchange> self;
};

// An event-stream answer's reader: its connection, suspended while the
// source has nothing to give.
struct HttpServer::StreamReader {
  MHD_Connection* connection = nullptr;
  std::shared_ptr<StreamSource> source;
  bool suspended = false;

  void Resume() {
    if (!suspended) return;
    suspended = false;
    MHD_resume_connection(connection);
  }
};

namespace {

// Per connection: request headers, the reply's headers and the read buffer
// for the request line and headers, within the limits above it.
constexpr unsigned kMemoryLimit = 96 * 1024;

void Cut(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  // The library notices the shut socket on its next read or write and closes
  // the connection itself; the descriptor stays its own until then.
  if (info) ::shutdown(info->connect_fd, SHUT_RDWR);
}

FrontAnswer Refusal(int status, const std::string& message) {
  FrontAnswer answer;
  answer.status = status;
  answer.contentType = "application/json";
  answer.body = "{\"httpStatus\":" + std::to_string(status) + ",\"message\":\"" + message + "\"}";
  answer.close = true;
  return answer;
}

// The answer's header sizes against the limits; a refusal when over.
std::optional<FrontAnswer> CheckHeaders(MHD_Connection* connection, FrontRequest& request,
                                        const HttpServer::Limits& limits) {
  struct Count {
    FrontRequest* request;
    const HttpServer::Limits* limits;
    size_t total = 0;
    bool over = false;
  } count{&request, &limits};
  MHD_get_connection_values_n(
      connection, MHD_HEADER_KIND,
      [](void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
         size_t valueSize) {
        auto& c = *static_cast<Count*>(cls);
        const size_t line = keySize + 2 + valueSize;
        c.total += line + 2;
        if (line > c.limits->maxLine || c.request->headers.size() >= c.limits->maxHeaders ||
            c.total > c.limits->maxHeaderBytes) {
          c.over = true;
          return MHD_NO;
        }
        c.request->headers.emplace_back(std::string(key, keySize),
                                        std::string(value ? value : "", value ? valueSize : 0));
        return MHD_YES;
      },
      &count);
  if (count.over)
    return Refusal(431, "the request's headers pass the limits: at most " +
                            std::to_string(limits.maxHeaders) + " headers of at most " +
                            std::to_string(limits.maxLine) + " bytes each, " +
                            std::to_string(limits.maxHeaderBytes) + " bytes in all");
  return std::nullopt;
}

bool IdentityEncoding(std::string_view encoding) {
  while (!encoding.empty() && (encoding.front() == ' ' || encoding.front() == '\t'))
    encoding.remove_prefix(1);
  while (!encoding.empty() && (encoding.back() == ' ' || encoding.back() == '\t'))
    encoding.remove_suffix(1);
  if (encoding.size() != 8) return encoding.empty();
  for (size_t i = 0; i < 8; ++i)
    if ((encoding[i] | 0x20) != "identity"[i]) return false;
  return true;
}

std::optional<FrontAnswer> CheckFraming(const FrontRequest& request,
                                        const HttpServer::Limits& limits) {
  if (request.HasHeader("Content-Encoding") &&
      !IdentityEncoding(request.Header("Content-Encoding")))
    return Refusal(415, "request bodies are taken without a Content-Encoding");
  const std::string_view length = request.Header("Content-Length");
  if (!length.empty()) {
    uint64_t value = 0;
    bool digits = true;
    for (char c : length) {
      if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) {
        digits = false;
        break;
      }
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!digits || value > limits.maxBody)
      return Refusal(413, "a request body is at most " + std::to_string(limits.maxBody) + " bytes");
  }
  return std::nullopt;
}

}  // namespace

struct HttpServer::Callbacks {
  static Peer* PeerOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Peer*>(info->socket_context) : nullptr;
  }

  // A connection beyond maxConnections over all listeners is closed at once.
  static MHD_Result OnAccept(void* cls, const sockaddr*, socklen_t) {
    const auto* server = static_cast<HttpServer*>(cls);
    return server->peers_.size() < server->limits_.maxConnections ? MHD_YES : MHD_NO;
  }

  static void* OnUri(void* cls, const char* uri, MHD_Connection* connection) {
    const auto* listener = static_cast<Listener*>(cls);
    auto exchange = std::make_shared<Exchange>();
    exchange->server = listener->server;
    exchange->connection = connection;
    exchange->request.target = uri ? uri : "";
    exchange->request.port = listener->port;
    exchange->self = exchange;
    return exchange.get();
  }

  // Keeps the target as it came: routes decode what they need themselves.
  static size_t KeepEscaped(void*, MHD_Connection*, char* text) { return std::strlen(text); }

  static MHD_Result OnAccess(void* cls, MHD_Connection* connection, const char*, const char* method,
                             const char*, const char* data, size_t* size, void** context) {
    auto* exchange = static_cast<Exchange*>(*context);
    if (!exchange) return MHD_NO;
    if (exchange->request.method.empty() && method) exchange->request.method = method;
    return static_cast<MHD_Result>(
        static_cast<HttpServer*>(cls)->OnRequest(connection, *exchange, data, size));
  }

  static void OnCompleted(void* cls, MHD_Connection* connection, void** context,
                          MHD_RequestTerminationCode) {
    auto* exchange = static_cast<Exchange*>(*context);
    *context = nullptr;
    if (Peer* peer = PeerOf(connection)) {
      peer->inRequest = false;
      peer->waitingSince = std::chrono::steady_clock::now();
    }
    if (!exchange) return;
    auto* server = static_cast<HttpServer*>(cls);
    if (exchange->countedBody) server->bodiesBytes_ -= exchange->request.body.size();
    exchange->connection = nullptr;
    // The request stays whole: a work item whose handler waits nested may
    // still be reading it, and frees it when it ends.
    exchange->self.reset();  // the exchange goes now, or with its work item
  }

  static void OnConnection(void* cls, MHD_Connection* connection, void** context,
                           MHD_ConnectionNotificationCode code) {
    auto* server = static_cast<HttpServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* peer = new Peer;
      peer->connection = connection;
      peer->waitingSince = std::chrono::steady_clock::now();
      *context = peer;
      server->peers_.insert(peer);
      return;
    }
    auto* peer = static_cast<Peer*>(*context);
    *context = nullptr;
    if (!peer) return;
    server->peers_.erase(peer);
    delete peer;
  }

  static ssize_t ReadStream(void* cls, uint64_t, char* out, size_t room) {
    auto* reader = static_cast<StreamReader*>(cls);
    StreamSource& source = *reader->source;
    if (const size_t taken = source.Take(out, room)) return static_cast<ssize_t>(taken);
    if (source.Ended()) return MHD_CONTENT_READER_END_OF_STREAM;
    // Resumed by the source's news (StreamReader::Resume).
    MHD_suspend_connection(reader->connection);
    reader->suspended = true;
    return 0;
  }

  static void ReleaseStream(void* cls) {
    auto* reader = static_cast<StreamReader*>(cls);
    reader->source->SetNotify({});
    delete reader;
  }
};

HttpServer::HttpServer(PluginHost& host, Handler& handler, Limits limits)
    : host_(host), handler_(handler), limits_(limits) {}

HttpServer::~HttpServer() {
  Stop();
}

std::string HttpServer::Start(uint16_t port) {
  if (wake_ >= 0) return "the server listens already";
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0)
    return "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
           std::generic_category().message(errno);
  sleepFds_.push_back({wake_, POLLIN, 0});
  if (std::string error = Open(port, port_); !error.empty()) {
    sleepFds_.clear();
    ::close(wake_);
    wake_ = -1;
    return error;
  }
  nextTick_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  host_.Work().SetSleeper(this);
  host_.SetPoller([this] { Poll(); });
  return "";
}

uint16_t HttpServer::Listen(uint16_t port, std::string& error) {
  uint16_t bound = 0;
  error = wake_ < 0 ? "the server is not started" : Open(port, bound);
  return error.empty() ? bound : 0;
}

std::string HttpServer::Open(uint16_t port, uint16_t& bound) {
  const std::string where = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": ";
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) return where + std::generic_category().message(errno);
  const int on = 1;
  // Accepted sockets inherit TCP_NODELAY: an answer's headers and body may go
  // out in two writes, and a client that delays its acknowledgements must not
  // make the second wait. SO_REUSEADDR lets a restart take the port at once
  // (and, unlike SO_REUSEPORT, never lets two servers share it).
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(socket);
    return where + std::generic_category().message(error);
  }
  socklen_t size = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
  auto listener = std::make_unique<Listener>();
  listener->server = this;
  listener->port = ntohs(address.sin_port);
  const unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO;
  listener->daemon = MHD_start_daemon(
      flags, listener->port, &Callbacks::OnAccept, this, &Callbacks::OnAccess, this,  //
      MHD_OPTION_LISTEN_SOCKET, socket,                                               //
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(kMemoryLimit),
      MHD_OPTION_CONNECTION_LIMIT, limits_.maxConnections,  //
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits_.maxPerPeer, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(limits_.idleTimeout.count()), MHD_OPTION_URI_LOG_CALLBACK,
      &Callbacks::OnUri, listener.get(),  //
      MHD_OPTION_UNESCAPE_CALLBACK, &Callbacks::KeepEscaped, this, MHD_OPTION_NOTIFY_COMPLETED,
      &Callbacks::OnCompleted, this,  //
      MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::OnConnection, this, MHD_OPTION_END);
  if (!listener->daemon) {
    ::close(socket);
    return where + "the HTTP server library refused to start";
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(listener->daemon, MHD_DAEMON_INFO_EPOLL_FD);
  sleepFds_.push_back({info ? info->epoll_fd : -1, POLLIN, 0});
  bound = listener->port;
  listeners_.push_back(std::move(listener));
  return "";
}

void HttpServer::Stop() {
  if (wake_ < 0) return;
  host_.SetPoller(nullptr);
  host_.Work().SetSleeper(nullptr);
  for (const std::unique_ptr<Listener>& listener : listeners_) MHD_stop_daemon(listener->daemon);
  listeners_.clear();
  sleepFds_.clear();
  ::close(wake_);
  wake_ = -1;
}

void HttpServer::Sleep(std::optional<std::chrono::nanoseconds> timeout) {
  using namespace std::chrono;
  nanoseconds wait = timeout ? std::max(*timeout, nanoseconds(0)) : nanoseconds::max();
  for (const std::unique_ptr<Listener>& listener : listeners_) {
    MHD_UNSIGNED_LONG_LONG serverMs = 0;
    if (MHD_get_timeout(listener->daemon, &serverMs) == MHD_YES)
      wait = std::min<nanoseconds>(
          wait, milliseconds(std::min<MHD_UNSIGNED_LONG_LONG>(serverMs, INT_MAX)));
  }
  // Deadlines are checked once a second while there are connections.
  if (!peers_.empty())
    wait = std::min<nanoseconds>(wait, std::max(nanoseconds(0), nextTick_ - steady_clock::now()));
  timespec limit{};
  const bool bounded = wait != nanoseconds::max();
  if (bounded) {
    limit.tv_sec = static_cast<time_t>(duration_cast<seconds>(wait).count());
    limit.tv_nsec = static_cast<long>((wait - seconds(limit.tv_sec)).count());
  }
  ::ppoll(sleepFds_.data(), sleepFds_.size(), bounded ? &limit : nullptr, nullptr);
  if (sleepFds_[0].revents & POLLIN) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(wake_, &count, sizeof count);
  }
}

void HttpServer::Wake() noexcept {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t put = ::write(wake_, &one, sizeof one);
}

void HttpServer::Poll() {
  // The library's callbacks only defer work, so they never get here; the
  // guard keeps it so.
  if (listeners_.empty() || polling_) return;
  polling_ = true;
  for (const std::unique_ptr<Listener>& listener : listeners_) MHD_run(listener->daemon);
  polling_ = false;
  const auto now = std::chrono::steady_clock::now();
  if (now >= nextTick_) {
    if (peers_.empty())
      nextTick_ = now + std::chrono::seconds(1);
    else
      CheckDeadlines();
  }
}

void HttpServer::CheckDeadlines() {
  const SteadyTime now = std::chrono::steady_clock::now();
  nextTick_ = now + std::chrono::seconds(1);
  for (Peer* peer : peers_) {
    if (peer->inRequest || peer->cut || now - peer->waitingSince < limits_.headerTimeout) continue;
    peer->cut = true;
    Cut(peer->connection);
  }
  handler_.Tick();
}

int HttpServer::OnRequest(MHD_Connection* connection, Exchange& exchange, const char* data,
                          size_t* size) {
  FrontRequest& request = exchange.request;
  if (!exchange.admitted) {
    exchange.admitted = true;
    // Its headers are in: the header deadline is met.
    if (Peer* peer = Callbacks::PeerOf(connection)) peer->inRequest = true;
    const std::string_view target = request.target;
    request.path = PercentDecode(target.substr(0, target.find('?')));
    std::optional<FrontAnswer> refusal;
    if (request.method.size() + target.size() + 10 > limits_.maxLine)
      refusal = Refusal(
          414, "the request line is longer than " + std::to_string(limits_.maxLine) + " bytes");
    if (!refusal) refusal = CheckHeaders(connection, request, limits_);
    if (!refusal) refusal = CheckFraming(request, limits_);
    if (!refusal) refusal = handler_.Admit(request);
    if (refusal) {
      refusal->close = true;
      exchange.refused = true;
      return Answer(connection, std::move(*refusal));
    }
    return MHD_YES;
  }
  if (exchange.refused) {
    *size = 0;  // not read: the connection closes after the refusal
    return MHD_YES;
  }
  if (*size != 0) {
    const size_t got = *size;
    *size = 0;
    if (request.body.size() + got > limits_.maxBody ||
        bodiesBytes_ + got > limits_.maxBodiesBytes) {
      exchange.refused = true;
      const bool tooLong = request.body.size() + got > limits_.maxBody;
      return Answer(connection,
                    tooLong ? Refusal(413, "a request body is at most " +
                                               std::to_string(limits_.maxBody) + " bytes")
                            : Refusal(503, "zorv-host holds too many request bodies; try again"));
    }
    request.body.append(data, got);
    bodiesBytes_ += got;
    exchange.countedBody = true;
    return MHD_YES;
  }
  if (exchange.answer) {
    FrontAnswer answer = std::move(*exchange.answer);
    exchange.answer.reset();
    return Answer(connection, std::move(answer));
  }
  if (!exchange.deferred) {
    exchange.deferred = true;
    if (!Defer(exchange.self)) return Answer(connection, Refusal(503, "zorv-host is stopping"));
    return MHD_YES;
  }
  // The library asks again for an answer that is not there yet. Once is
  // usual: a request read by the poll that ends a pending pass has its work
  // run in the next pass, which starts with a poll. Asked again after that,
  // its work waits nested (or the host is busy): suspended, the connection is
  // not asked again, so the loop can sleep, until the work resumes it.
  // Suspending takes the connection out of the library's epoll set and back,
  // two system calls, which the first time spares.
  if (!exchange.askedAgain) {
    exchange.askedAgain = true;
    return MHD_YES;
  }
  if (!exchange.suspended) {
    MHD_suspend_connection(connection);
    exchange.suspended = true;
  }
  return MHD_YES;
}

bool HttpServer::Defer(const std::shared_ptr<Exchange>& exchange) {
  // Not suspended: the work item usually runs within the same RunPending,
  // and its answer goes out on the poll at its end. Suspending would take
  // the connection out of the library's epoll set and put it back, two
  // system calls for each request.
  return host_.Work().Post([this, weak = std::weak_ptr<Exchange>(exchange)] {
    std::shared_ptr<Exchange> held = weak.lock();
    if (!held || !held->connection) return;
    FrontAnswer answer = handler_.Serve(held->request);
    // Serve may have waited nested: the connection may be gone, or the
    // server stopped, meanwhile.
    if (!held->connection || listeners_.empty()) return;
    held->answer.emplace(std::move(answer));
    if (held->suspended) {
      held->suspended = false;
      MHD_resume_connection(held->connection);
    }
  });
}

int HttpServer::Answer(MHD_Connection* connection, FrontAnswer answer) {
  Peer* peer = Callbacks::PeerOf(connection);
  if (peer && ++peer->answered >= limits_.keepAliveRequests) answer.close = true;
  MHD_Response* response = nullptr;
  switch (answer.kind) {
    case FrontAnswer::Kind::Text:
      response = MHD_create_response_from_buffer(answer.body.size(), answer.body.data(),
                                                 MHD_RESPMEM_MUST_COPY);
      break;
    case FrontAnswer::Kind::File:
      response = MHD_create_response_from_fd_at_offset64(answer.length, answer.fd, answer.offset);
      if (response) answer.fd = -1;  // the response closes it
      break;
    case FrontAnswer::Kind::Events: {
      if (!answer.stream) break;
      // The response owns its reader, which holds the stream's source.
      auto* reader = new StreamReader{connection, answer.stream};
      const std::optional<uint64_t> length = answer.stream->Length();
      response = MHD_create_response_from_callback(length.value_or(MHD_SIZE_UNKNOWN), 16 * 1024,
                                                   &Callbacks::ReadStream, reader,
                                                   &Callbacks::ReleaseStream);
      if (!response) {
        delete reader;
        break;
      }
      if (!length) {
        if (peer) peer->stream = true;
        MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, 0u);
      }
      reader->source->SetNotify({.more = [reader] { reader->Resume(); },
                                 .drop =
                                     [reader] {
                                       Cut(reader->connection);
                                       reader->Resume();
                                     }});
      break;
    }
  }
  if (!response) return MHD_NO;
  if (!answer.contentType.empty())
    MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
  for (const auto& [name, value] : answer.headers)
    MHD_add_response_header(response, name.c_str(), value.c_str());
  if (answer.close) MHD_add_response_header(response, "Connection", "close");
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace Zorv::Host
