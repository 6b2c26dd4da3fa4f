/*
 * Serves service-proxy calls from scripted answers. Handle checks four arguments, records the
 * request under a new uuid and returns that uuid at once. The answer comes from the Service
 * scripted for the service and method, or is a 404 error. Arrange turns the answer into an event
 * payload and delivers it through hooks_ during the request, on the next yield, or after a delay,
 * or never. Respond and RespondToOpen answer recorded requests later, and RespondToOpen uses
 * delivered_ to tell which requests are still open.
 */
#include "host/service_proxy_server.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

namespace Zorv::Host {
namespace {

bool IsText(const BindingProperty& value) {
  return value.kind() == ValueKind::String;
}

bool IsHandle(const BindingProperty& value) {
  // A negative signed value is not a handle, so -1 fails while 0 passes.
  return value.kind() == ValueKind::Unsigned ||
         (value.kind() == ValueKind::Signed && value.asSigned() >= 0);
}

}  // namespace

ServiceAnswer ServiceAnswer::Payload(std::string json, std::string status) {
  ServiceAnswer answer;
  answer.payload = std::move(json);
  answer.status = std::move(status);
  return answer;
}

ServiceAnswer ServiceAnswer::Error(std::string text, std::string status) {
  ServiceAnswer answer;
  answer.error = std::move(text);
  answer.status = std::move(status);
  return answer;
}

ServiceAnswer ServiceAnswer::NoAnswer() {
  ServiceAnswer answer;
  // Arrange delivers nothing for Never, so the request stays open.
  answer.when = When::Never;
  return answer;
}

void ServiceProxyServer::Script(const std::string& serviceName, const std::string& methodName,
                                Service service) {
  // Scripting the same service and method again replaces the earlier Service.
  services_[{serviceName, methodName}] = std::move(service);
}

void ServiceProxyServer::Answer(const std::string& serviceName, const std::string& methodName,
                                ServiceAnswer answer) {
  // The answer is captured by copy, so every later matching request gets this same answer.
  Script(serviceName, methodName, [answer](const ServiceProxyRequest&) { return answer; });
}

bool ServiceProxyServer::Respond(const std::string& uuid, ServiceAnswer answer) {
  const auto it = std::find_if(requests_.begin(), requests_.end(),
                               [&](const ServiceProxyRequest& r) { return r.uuid == uuid; });
  // Returns false for an unknown uuid or a Never answer. An already answered request is answered
  // again, because delivered_ is not checked here.
  if (it == requests_.end() || answer.when == ServiceAnswer::When::Never) return false;
  Arrange(*it, answer);
  return true;
}

size_t ServiceProxyServer::RespondToOpen(const ServiceAnswer& answer) {
  std::set<std::string> answered;
  // Only delivered payloads count, so an answer still waiting for a yield or delay leaves its
  // request open.
  for (const BindingProperty& delivered : delivered_)
    answered.emplace(delivered.find("uuid").asString());
  // Taken aside first: an answer delivered at once adds to what is delivered.
  std::vector<std::string> open;
  for (const ServiceProxyRequest& request : requests_)
    if (!answered.count(request.uuid)) open.push_back(request.uuid);
  size_t responded = 0;
  for (const std::string& uuid : open) responded += Respond(uuid, answer) ? 1 : 0;
  return responded;
}

CallAnswer ServiceProxyServer::Handle(const CallRequest& request) {
  const std::vector<BindingProperty>& arguments = request.arguments;
  // Exactly four arguments are accepted: service name text, method name text, a non-negative
  // integer handle, and payload text.
  if (arguments.size() != 4 || !IsText(arguments[0]) || !IsText(arguments[1]) ||
      !IsHandle(arguments[2]) || !IsText(arguments[3])) {
    return CallAnswer::Error(
        "Bad service-proxy request: expected service name, method name, host handle and payload",
        400);
  }
  ServiceProxyRequest proxied;
  proxied.uuid = NextUuid();
  proxied.serviceName = arguments[0].asString();
  proxied.methodName = arguments[1].asString();
  proxied.hostHandle = arguments[2].kind() == ValueKind::Unsigned
                           ? arguments[2].asUnsigned()
                           : static_cast<uint64_t>(arguments[2].asSigned());
  proxied.payload = arguments[3].asString();
  // The request is recorded before its service runs, so a service that calls Respond or
  // RespondToOpen already finds it.
  requests_.push_back(proxied);

  // A copy: a service may script the server again while it runs.
  const auto it = services_.find({proxied.serviceName, proxied.methodName});
  const Service service = it == services_.end() ? Service() : it->second;
  const ServiceAnswer answer =
      service ? service(proxied)
              : ServiceAnswer::Error(
                    "No service answers " + proxied.serviceName + "." + proxied.methodName, "404");
  Arrange(proxied, answer);
  // The uuid is returned whatever the answer, including the 404 for an unscripted method.
  return CallAnswer::Value(BindingProperty(proxied.uuid));
}

BindingProperty ServiceProxyServer::ResponsePayload(const ServiceProxyRequest& request,
                                                    const ServiceAnswer& answer) {
  BindingProperty payload;
  payload.field("uuid") = request.uuid;
  payload.field("serviceName") = request.serviceName;
  payload.field("methodName") = request.methodName;
  payload.field("payload") = answer.payload;
  payload.field("status") = answer.status;
  payload.field("error") = answer.error;
  return payload;
}

void ServiceProxyServer::Arrange(const ServiceProxyRequest& request, const ServiceAnswer& answer) {
  if (answer.when == ServiceAnswer::When::Never) return;
  // The payload and handle are captured by value when arranged, so the delivery does not depend on
  // request or answer outliving this call.
  auto deliver = [this, handle = request.hostHandle, payload = ResponsePayload(request, answer)] {
    delivered_.push_back(payload);
    // The payload is recorded as delivered even when no deliver hook is set.
    if (hooks_.deliver) hooks_.deliver(kServiceProxyUuidEvent, handle, payload);
  };
  switch (answer.when) {
    case ServiceAnswer::When::DuringRequest:
      deliver();
      return;
    case ServiceAnswer::When::OnNextYield:
      if (hooks_.onNextYield) hooks_.onNextYield(std::move(deliver));
      return;
    default:
      // Every remaining When value waits answer.delay. Without the matching hook, here or for
      // OnNextYield, nothing is delivered and nothing is recorded.
      if (hooks_.later) hooks_.later(answer.delay, std::move(deliver));
      return;
  }
}

std::string ServiceProxyServer::NextUuid() {
  char text[40];
  // The counter is incremented before formatting, so the first uuid ends in 000000000001 and the
  // tenth in 00000000000a.
  std::snprintf(text, sizeof(text), "00000000-0000-4000-8000-%012llx",
                static_cast<unsigned long long>(++uuidCount_));
  return text;
}

}  // namespace Zorv::Host
