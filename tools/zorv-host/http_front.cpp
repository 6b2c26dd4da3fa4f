/*
 * Implements the front's two handler steps over the HTTP server: Admit refuses a request by its
 * Host, Origin, Sec-Fetch-Site and token before its body is read, and Serve answers an admitted
 * one by route. The constructor taps the host's events into the event stream and the record index,
 * registers the telemetry POST handler on a ring buffer shared with the host, and notes the
 * plug-in's first path segments. Every answer of both steps gets the page headers, and Serve
 * flushes the journal to the stream after each request. Server files are opened beneath the
 * folder's descriptor, cut to one byte range, and paced through PacedFile when the game's rule
 * sets a rate.
 */
#include "zorv-host/http_front.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <optional>

#include "binding/json_writer.h"
#include "zorv-host/console_assets.h"
#include "zorv-host/console_auth.h"
#include "zorv-host/front_answers.h"
#include "zorv-host/game_server.h"
#include "zorv-host/paced_file.h"
#include "zorv-host/security.h"
#include "zorv-host/transfer_board.h"

namespace Zorv::Host {

namespace {

// Admit lets GET requests under this prefix through without a token, and Serve takes the rest of
// the path as the file name.
constexpr char kFilesPrefix[] = "/zorv-host/v1/server/files/";

// Any type other than update or delete, including an unknown one, is reported as "Create".
const char* EventTypeText(uint32_t type) {
  switch (type) {
    case PLUGIN_RESOURCE_EVENT_UPDATE:
      return "Update";
    case PLUGIN_RESOURCE_EVENT_DELETE:
      return "Delete";
    default:
      return "Create";
  }
}

// The path arrives percent-decoded, so "%2F" is already "/" here and is refused. The explicit
// length 3 keeps the NUL inside the view; a plain "/\\" literal would stop at it.
bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// A regular file `name` right inside `folder`, opened without following a
// link at either step's end; -1 otherwise.
int OpenBeneath(const std::string& folder, const std::string& name) {
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return -1;
  // The name is a single component, so O_NOFOLLOW covers the only link it could be. O_NONBLOCK
  // keeps a FIFO from blocking the open, and the fstat below then refuses it.
  const int fd = ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  ::close(directory);
  if (fd < 0) return -1;
  struct stat status {};
  // fstat checks the descriptor that will be sent, so a path swapped after the open cannot change
  // what goes out.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One range of "bytes=first-last", "bytes=first-" or "bytes=-suffix" within
// `size`; nothing for a Range of several ranges or one that does not parse,
// so the whole file goes. `unsatisfiable` when it parses but starts past the end.
std::optional<std::pair<uint64_t, uint64_t>> OneRange(std::string_view range, uint64_t size,
                                                      bool& unsatisfiable) {
  unsatisfiable = false;
  if (!range.starts_with("bytes=")) return std::nullopt;
  range.remove_prefix(6);
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos || range.find(',') != std::string_view::npos)
    return std::nullopt;
  // from_chars for an unsigned type takes no sign and reports overflow, and the end check refuses
  // trailing text such as "5x".
  const auto number = [](std::string_view text, uint64_t& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
  };
  uint64_t first = 0, last = 0;
  const std::string_view from = range.substr(0, dash), to = range.substr(dash + 1);
  if (from.empty()) {
    // "bytes=-0" asks for nothing, so it gets the whole file rather than an error.
    if (!number(to, last) || last == 0) return std::nullopt;
    if (size == 0) {
      unsatisfiable = true;
      return std::nullopt;
    }
    // Suffix form, size 1000: "-200" gives [800, 1000), and "-2000" is clamped to [0, 1000).
    return std::pair{size - std::min(last, size), size};
  }
  if (!number(from, first)) return std::nullopt;
  if (to.empty()) {
    last = size == 0 ? 0 : size - 1;
  } else if (!number(to, last) || last < first) {
    return std::nullopt;
  }
  if (first >= size) {
    unsatisfiable = true;
    return std::nullopt;
  }
  // The pair is half-open. Size 1000: "100-5000" gives [100, 1000) and "100-" gives the same;
  // "1000-" is unsatisfiable, and so is "0-" on an empty file.
  return std::pair{first, std::min(last, size - 1) + 1};
}

}  // namespace

// journal_'s initialiser dereferences telemetry_, which works only because telemetry_ is declared
// before journal_ in the class.
HttpFront::HttpFront(PluginHost& host, GameServer& server, Config config)
    : host_(host),
      server_(server),
      config_(std::move(config)),
      http_(host, *this, config_.limits),
      telemetry_(std::make_shared<RingBuffer<TelemetryEntry>>(config_.keep)),
      journal_(host_.Logs(), *telemetry_) {
  // Records announced before the front was there.
  for (const PublishedEvent& event : host_.Events()) records_.Note(event.name);
  // The destructor clears this tap so the host never calls into a destroyed front.
  host_.TapEvents([this](const TappedEvent& event) { OnEvent(event); });
  host_.Resources().HandlePrefix(
      HOST_METHOD_POST, kTelemetryPrefix, [telemetry = telemetry_](const CallRequest& request) {
        TelemetryEntry entry;
        entry.name = request.path.substr(std::string_view(kTelemetryPrefix).size());
        if (!request.arguments.empty()) entry.fields = request.arguments.front();
        telemetry->push_back(std::move(entry));
        return CallAnswer::Value(BindingProperty(), 204);
      });
  for (const ModuleFunction& function : host_.ListModuleApi().functions) {
    const std::string& path = function.pathTemplate;
    const size_t start = path.starts_with('/') ? 1 : 0;
    // "/pex-replays/list" gives "pex-replays". With no second slash, find returns npos and substr
    // runs to the end, so "/abc" gives "abc".
    pluginRoots_.insert(path.substr(start, path.find('/', start) - start));
  }
  if (config_.transfers) {
    config_.transfers->SetPublisher([this](const BindingProperty& message) {
      // Nothing is serialised while no stream client listens.
      if (events_.Clients() != 0) events_.Publish(ToValidJsonText(message));
    });
  }
}

HttpFront::~HttpFront() {
  // Stop comes first, then the tap and the publisher are cleared, so neither callback can reach
  // this object afterwards.
  Stop();
  host_.TapEvents(nullptr);
  if (config_.transfers) config_.transfers->SetPublisher(nullptr);
}

std::string HttpFront::Start(uint16_t port, std::optional<uint16_t> consolePort) {
  if (std::string error = http_.Start(port); !error.empty()) return error;
  // Without a separate console port, ConsolePort() is the main port, so the console is served
  // there.
  if (!config_.console || !consolePort) return "";
  std::string error;
  ownConsolePort_ = http_.Listen(*consolePort, error);
  // A failed console listen also stops the main port, so a failed Start leaves nothing listening.
  if (!error.empty()) http_.Stop();
  return error;
}

void HttpFront::Stop() {
  events_.Close();
  // Once the host's work queue is stopped, Defer fails and pending requests are answered 503.
  host_.Work().Stop();
  http_.Stop();
}

std::optional<FrontAnswer> HttpFront::Admit(const FrontRequest& request) {
  const uint16_t port = request.port;
  const bool console = ForConsole(request);
  std::optional<FrontAnswer> refusal;
  if (!AllowedHost(request.Header("Host"), port)) {
    refusal = Failure(403,
                      "the Host header must name 127.0.0.1, localhost or [::1] with "
                      "this server's port");
  } else if (!AllowedOrigin(request.Header("Origin"), port) ||
             request.Header("Sec-Fetch-Site") == "cross-site") {
    refusal = Failure(403, "cross-origin requests are refused");
  } else if (config_.auth) {
    const bool page = console && request.method == "GET" && request.path == "/";
    // The token is read from the query only on the console page's GET "/".
    const std::optional<std::string> given = page ? QueryToken(request.target) : std::nullopt;
    const bool open = request.method == "GET" && request.path.starts_with(kFilesPrefix);
    // A query token is always answered here, with the cookie handoff or a refusal, and never
    // reaches Serve.
    if (given) {
      refusal = TokenMatches(*given, config_.token) ? Handoff(port, config_.token)
                                                    : PageRefusal(port, "Wrong token.");
    } else if (!open && !Authorized(request.Header("Authorization"), config_.token) &&
               !(console &&
                 CookieAuthorized(request.Header("Cookie"), request.Header("Sec-Fetch-Site"), port,
                                  config_.token))) {
      if (page) {
        refusal = PageRefusal(port, "This page needs zorv-host's token.");
      } else {
        refusal = Failure(401, "a token is needed: Authorization: Bearer <token>");
        refusal->headers.emplace_back("WWW-Authenticate", "Basic realm=\"zorv-host\"");
      }
    }
  }
  if (refusal) AddPageHeaders(*refusal);
  return refusal;
}

// Order matters: the stream and server files come before console assets, and any path that is not
// an asset falls through to the routes.
FrontAnswer HttpFront::Serve(const FrontRequest& request) {
  FrontAnswer response;
  if (request.path == "/events" && request.method == "GET") {
    response = ServeEvents();
  } else if (request.path.starts_with(kFilesPrefix) && request.method == "GET") {
    response = ServeFile(request, request.path.substr(std::string_view(kFilesPrefix).size()));
  } else if (std::optional<FrontAnswer> page = ServeConsole(request)) {
    response = std::move(*page);
  } else {
    ServeRoute(request, response);
    // Only successful route calls are recorded.
    if (response.status < 400) records_.NoteCall(request.path);
  }
  AddPageHeaders(response);
  PublishJournal();
  return response;
}

// The HTTP server calls this about once a second while connections exist.
void HttpFront::Tick() {
  PublishJournal();
  events_.Tick(std::chrono::steady_clock::now());
}

std::optional<FrontAnswer> HttpFront::ServeConsole(const FrontRequest& request) {
  if (!ForConsole(request)) return std::nullopt;
  const ConsoleAsset* asset = FindConsoleAsset(request.path);
  if (!asset) return std::nullopt;
  FrontAnswer answer;
  if (request.method != "GET") {
    // A non-GET request to an asset path stops here with 405 instead of reaching the routes.
    SetFailure(answer, 405, request.path + " answers GET only");
    return answer;
  }
  answer.contentType = std::string(asset->contentType);
  answer.body = std::string(asset->bytes);
  answer.headers.emplace_back("Cache-Control", "no-cache");
  return answer;
}

void HttpFront::PublishJournal() {
  journal_.Flush(host_.Logs(), *telemetry_, events_.Clients() != 0,
                 [this](const std::string& message) { events_.Publish(message); });
}

FrontAnswer HttpFront::ServeEvents() {
  std::shared_ptr<EventStream::Client> client = events_.Join();
  // Join gives null once the stream takes no more clients.
  if (!client) return Failure(503, "no more event-stream clients are taken");
  FrontAnswer answer;
  answer.kind = FrontAnswer::Kind::Events;
  answer.contentType = "text/event-stream";
  answer.headers.emplace_back("Cache-Control", "no-cache");
  answer.stream = std::move(client);
  return answer;
}

FrontAnswer HttpFront::ServeFile(const FrontRequest& request, const std::string& name) {
  const int fd = IsPlainFileName(name) ? OpenBeneath(server_.Folder(), name) : -1;
  if (fd < 0) return Failure(404, "no such server file: " + name);
  FrontAnswer answer;
  answer.kind = FrontAnswer::Kind::File;
  // The answer owns the descriptor from here; Answer hands it to the library's response.
  answer.fd = fd;
  answer.contentType = "application/octet-stream";
  struct stat status {};
  ::fstat(fd, &status);
  const auto size = static_cast<uint64_t>(status.st_size);
  answer.length = size;
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  bool unsatisfiable = false;
  // An absent Range header is an empty view, which fails the "bytes=" check, so the whole file is
  // sent.
  const auto range = OneRange(request.Header("Range"), size, unsatisfiable);
  if (unsatisfiable) {
    FrontAnswer refusal = Failure(416, "the range starts past the end of " + name);
    refusal.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return refusal;
  }
  if (range) {
    answer.status = 206;
    answer.offset = range->first;
    answer.length = range->second - range->first;
    // The header's last byte is inclusive: size 1000 and "bytes=100-" give "bytes 100-999/1000"
    // with a length of 900.
    answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                     std::to_string(range->second - 1) + "/" +
                                                     std::to_string(size));
  }
  // A rule may slow the game's file down: the answer is then streamed.
  if (const std::optional<uint64_t> rate = server_.FileRate(name)) {
    const auto schedule = [&host = host_](std::chrono::nanoseconds delay,
                                          std::function<void()> work) {
      // ScheduleHostWork takes the delay as seconds in a double.
      host.ScheduleHostWork("paced server file", std::move(work),
                            std::chrono::duration<double>(delay).count());
    };
    // Events makes Answer read the body through the stream callback instead of the descriptor.
    answer.kind = FrontAnswer::Kind::Events;
    answer.stream = PacedFile::Make(answer.fd, answer.offset, answer.length, *rate, schedule);
    answer.fd = -1;  // the stream's now
  }
  return answer;
}

void HttpFront::OnEvent(const TappedEvent& event) {
  // The plug-in sends each change of its resources twice, under the grouped
  // name and under the URL; the URL's copy says the same with its URI.
  if (event.name.starts_with("OnJsonApiEvent_") && event.uri.empty()) return;
  // Records are noted even when no client listens, so the index stays complete.
  records_.Note(event.uri);
  if (events_.Clients() == 0) return;
  // The lines logged up to this event go first.
  PublishJournal();
  BindingProperty message;
  message.field("name") = std::string_view(event.name);
  message.field("uri") = std::string_view(event.uri);
  message.field("eventType") = std::string_view(EventTypeText(event.eventType));
  message.field("data") = event.data;
  events_.Publish(ToValidJsonText(message));
}

}  // namespace Zorv::Host
