// The HTTP front's work on the host thread: the plug-in's functions, the host
// resources and zorv-host's own routes.
#include <charconv>

#include "binding/json_reader.h"
#include "binding/json_writer.h"
#include "zorv-host/front_answers.h"
#include "zorv-host/game_server.h"
#include "zorv-host/http_front.h"
#include "zorv-host/transfer_board.h"

namespace Zorv::Host {

namespace {

// ServeRoute checks this prefix first, so no path under it ever reaches the plug-in or the
// resource table.
constexpr std::string_view kOwnPrefix = "/zorv-host/";
constexpr std::string_view kRulesPath = "/zorv-host/v1/server/rules";
constexpr std::string_view kTransfersPath = "/zorv-host/v1/transfers";

// The match is exact and case-sensitive: "get" is not GET, so it goes out as a custom method
// carrying its own text.
uint32_t MethodCode(const std::string& method) {
  if (method == "DELETE") return HOST_METHOD_DELETE;
  if (method == "GET") return HOST_METHOD_GET;
  if (method == "HEAD") return HOST_METHOD_HEAD;
  if (method == "OPTIONS") return HOST_METHOD_OPTIONS;
  if (method == "PATCH") return HOST_METHOD_PATCH;
  if (method == "POST") return HOST_METHOD_POST;
  if (method == "PUT") return HOST_METHOD_PUT;
  return HOST_METHOD_CUSTOM;
}

// The transfers' list, or one of them at /zorv-host/v1/transfers/<id>.
void ServeTransfers(const TransferBoard* board, const std::string& path, FrontAnswer& response) {
  // With no board configured, the list is an empty collection rather than a failure.
  if (path == kTransfersPath) {
    BindingProperty none;
    none.makeCollection();
    return SetJson(response, 200, board ? board->List() : none);
  }
  // Skips the prefix and its slash, so /zorv-host/v1/transfers/12 gives id "12".
  const std::string_view id = std::string_view(path).substr(kTransfersPath.size() + 1);
  uint64_t number = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
  std::optional<BindingProperty> entry;
  // The whole id must be decimal digits that fit in 64 bits. "12x" or an overflowing number leaves
  // entry empty, which gives 404.
  if (board && error == std::errc() && end == id.data() + id.size()) entry = board->Find(number);
  if (!entry) return SetFailure(response, 404, "no such transfer: " + std::string(id));
  SetJson(response, 200, *entry);
}

// Extracts the first path segment: "/shop/items" gives "shop", and "/shop" also gives "shop"
// because find returns npos and substr takes the rest.
std::string FirstSegment(const std::string& path) {
  const size_t start = path.starts_with('/') ? 1 : 0;
  return path.substr(start, path.find('/', start) - start);
}

}  // namespace

// Order matters: zorv-host's own prefix first, then /help and /events, then the plug-in's roots,
// and anything else is treated as a host resource.
void HttpFront::ServeRoute(const FrontRequest& request, FrontAnswer& response) {
  const std::string& path = request.path;
  if (path.starts_with(kOwnPrefix)) return ServeOwn(request, path, response);
  if (path == "/help") {
    if (request.method != "GET") return SetFailure(response, 405, "/help answers GET only");
    return SetJson(response, 200, HelpJson(host_.ListModuleApi()));
  }
  // Any /events request that reaches this point gets 405.
  if (path == "/events") return SetFailure(response, 405, "/events answers GET only");
  // Plug-in roots are looked up by first segment, so /shop/items goes to the plug-in when "shop"
  // is one of its roots.
  if (pluginRoots_.count(FirstSegment(path))) return ServePlugin(request, response);
  ServeResource(request, response);
}

void HttpFront::ServePlugin(const FrontRequest& request, FrontAnswer& response) {
  EndpointCall call;
  call.method = MethodCode(request.method);
  if (call.method == HOST_METHOD_CUSTOM) call.customMethod = request.method;
  // The raw target: the plug-in decodes its path parameters and query itself.
  call.url = request.target;
  for (const auto& [name, value] : request.headers) call.headers.emplace_back(name, value);
  call.contentType = request.Header("Content-Type");
  call.body = request.body;
  // A body counts as present when it has bytes or the request declared a Content-Type, so an empty
  // POST with a content type still sets hasBody.
  call.hasBody = !request.body.empty() || request.HasHeader("Content-Type");
  const EndpointAnswer answer = host_.CallModule(call);
  if (!answer.ok) {
    // The plug-in's failure status is kept only when it is 4xx or 5xx; anything else, e.g. 200
    // with ok false, becomes 500.
    const int status = answer.status >= 400 && answer.status <= 599 ? answer.status : 500;
    return SetFailure(response, status, answer.error);
  }
  // Success statuses outside 2xx fall back to 200.
  const int status = answer.status >= 200 && answer.status <= 299 ? answer.status : 200;
  // A streamed result is sent as raw octets, not as JSON.
  if (answer.streamed) {
    response.status = status;
    response.contentType = "application/octet-stream";
    response.body = answer.streamBody;
    return;
  }
  // An empty value means no content: the answer is 204 with no body.
  if (answer.value.isEmpty()) {
    response.status = 204;
    return;
  }
  SetJson(response, status, answer.value);
}

void HttpFront::ServeResource(const FrontRequest& request, FrontAnswer& response) {
  ResourceTable& resources = host_.Resources();
  const std::string& path = request.path;
  if (request.method == "GET") {
    const BindingProperty* value = resources.Resource(path);
    if (!value) return SetFailure(response, 404, "no host resource at " + path);
    return SetJson(response, 200, *value);
  }
  if (request.method == "PUT") {
    BindingResult parsed = FromJsonText(request.body);
    if (!parsed.success)
      return SetFailure(response, 400, "the body must be JSON: " + std::string(parsed.error()));
    // The budget is checked after parsing and before storing, using the body's byte count. A
    // non-empty result is the refusal message, and the stored resource stays as it was.
    const std::string refused = resourceBudget_.Admit(path, parsed.value, request.body.size());
    if (!refused.empty()) return SetFailure(response, 413, refused);
    resources.SetResourceValue(path, std::move(parsed.value));
    response.status = 204;
    return;
  }
  if (request.method == "DELETE") {
    // Release runs whether or not a resource exists at the path.
    resourceBudget_.Release(path);
    if (!resources.RemoveResource(path))
      return SetFailure(response, 404, "no host resource at " + path);
    response.status = 204;
    return;
  }
  SetFailure(response, 405, "a host resource answers GET, PUT and DELETE");
}

void HttpFront::ServeOwn(const FrontRequest& request, const std::string& path,
                         FrontAnswer& response) {
  // Rules are checked first because they accept PUT and DELETE; every other own route answers GET
  // only.
  if (path.starts_with(kRulesPath)) return ServeRules(request, path, response);
  if (request.method != "GET") return SetFailure(response, 405, path + " answers GET only");
  if (path == "/zorv-host/v1/log") return SetJson(response, 200, LogJson(host_.Logs()));
  if (path == "/zorv-host/v1/telemetry") return SetJson(response, 200, TelemetryJson(*telemetry_));
  // Both the list path and any path under TransferBoard's prefix go to ServeTransfers.
  if (path == kTransfersPath || path.starts_with(TransferBoard::kUriPrefix))
    return ServeTransfers(config_.transfers, path, response);
  if (path == "/zorv-host/v1/records") return SetJson(response, 200, records_.List(host_));
  SetFailure(response, 404, "no such zorv-host route: " + path);
}

void HttpFront::ServeRules(const FrontRequest& request, const std::string& path,
                           FrontAnswer& response) {
  if (path == kRulesPath) {
    if (request.method != "GET") return SetFailure(response, 405, path + " answers GET only");
    return SetJson(response, 200, server_.Rules());
  }
  // Takes what follows the rules path: "/42" names game 42, while a tail like "X" (from
  // ".../rulesX") or a bare "/" is refused with 400.
  const std::string_view id = std::string_view(path).substr(kRulesPath.size());
  uint64_t gameId = 0;
  // A size of at least 2 guarantees a digit after the slash, and from_chars must consume the rest
  // exactly and fit in 64 bits.
  const bool named = id.size() >= 2 && id.starts_with('/') && [&] {
    const auto [end, error] = std::from_chars(id.data() + 1, id.data() + id.size(), gameId);
    return error == std::errc() && end == id.data() + id.size();
  }();
  if (!named) return SetFailure(response, 400, "a rule's path ends with a decimal game id");
  if (request.method == "PUT") {
    // SetRule parses the body itself, and any non-empty result is its refusal message.
    const std::string refused = server_.SetRule(gameId, request.body);
    if (!refused.empty()) return SetFailure(response, 400, refused);
    response.status = 204;
    return;
  }
  if (request.method == "DELETE") {
    if (!server_.RemoveRule(gameId))
      return SetFailure(response, 404, "game " + std::to_string(gameId) + " has no rule");
    response.status = 204;
    return;
  }
  SetFailure(response, 405, "a rule answers PUT and DELETE");
}

}  // namespace Zorv::Host
