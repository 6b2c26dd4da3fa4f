/*
 * CallModule runs one of the plug-in's endpoints for the host, while CallFunction and SendRequest
 * serve the plug-in's own calls of host resources and of HTTP. The two plug-in calls zero the
 * caller's record first, check it, and always write an answer into it, including when the host is
 * not running. Answer keeps resource-handler exceptions out of CallFunction's result. Transfer
 * sends HTTP through transport_, running pending work around the transfer, and counts every
 * nonzero result code in upstreamFailures_. CallModule reads that counter to choose a status for a
 * failure that has none.
 */
#include <cstring>
#include <exception>
#include <string>

#include "framework/hostapi/host_value_codec.h"
#include "host/plugin_host.h"
#include "host/transfer_in_flight.h"

// PluginHost's calls: the plug-in's calls of host resources (CallFunction)
// and of HTTP (SendRequest), and the host's calls of the plug-in's endpoints
// (CallModule), which count the upstream calls that failed meanwhile.

namespace Zorv::Host {

EndpointAnswer PluginHost::CallModule(const EndpointCall& call) {
  if (!Running("CallModule")) {
    EndpointAnswer answer;
    answer.error = "the host is not running the plug-in";
    answer.status = 503;
    return answer;
  }
  const ApiDescription* description = registration_.apiDescription;
  // The route table is rebuilt only when the registration's description differs from the one
  // routes_ was built from, and routeCompiles_ adds up the compiles across rebuilds.
  if (!routes_.BuiltFrom(description)) {
    routes_ = RouteTable(description);
    routeCompiles_ += routes_.Compiles();
  }
  // Any SendRequest the endpoint makes meanwhile passes through Transfer, which raises the
  // counter. For example, 3 before and 4 after gives 502, and an unchanged 3 gives 500.
  const size_t upstreamFailuresBefore = upstreamFailures_;
  EndpointAnswer answer =
      description ? InvokeEndpoint(*description, routes_, call) : InvokeEndpoint({}, {}, call);
  if (!answer.ok && answer.status == 0) {
    // A failure must reach an HTTP caller with a status it can act on.
    answer.status = upstreamFailures_ != upstreamFailuresBefore ? 502 : 500;
  }
  return answer;
}

ModuleApi PluginHost::ListModuleApi() const {
  // Gives an empty ModuleApi before registration, after shutdown, or when no description is
  // registered.
  if (!registered_ || shutDown_ || !registration_.apiDescription) return ModuleApi();
  return ReadModuleApi(*registration_.apiDescription);
}

void PluginHost::CallFunction(CallResult* result, const CallRecord* call) {
  if (!result) {
    Fault("CallFunction: no result record");
    return;
  }
  // The record is zeroed before any other check, so every later return, including not running,
  // fills a record with no leftover fields.
  std::memset(static_cast<void*>(result), 0, sizeof(CallResult));
  if (!Running("CallFunction")) {
    FillCallResult(result, CallAnswer::Error("the host is not running the plug-in", 503), ledger_);
    return;
  }
  CallRequest request;
  // A null call and a failed decode both end as a 400 answer. Only the decode message gets the
  // "Bad call: " prefix.
  std::string error = call ? std::string() : "no call record";
  if (call && !DecodeCallRecord(*call, request, error)) error = "Bad call: " + error;
  if (!error.empty()) {
    Fault("CallFunction: " + error);
    FillCallResult(result, CallAnswer::Error(error, 400), ledger_);
    return;
  }
  // A mismatched handle is only reported: the call is still answered.
  if (request.hostHandle != hostApi_.hostHandle) {
    Fault("CallFunction: host handle " + std::to_string(request.hostHandle) + " for " +
          request.url);
  }
  FillCallResult(result, Answer(request), ledger_);
}

CallAnswer PluginHost::Answer(const CallRequest& request) {
  // A handler that throws must not leave the plug-in a result that reads as success.
  try {
    return resources_.Route(request);
  } catch (const std::exception& e) {
    Fault("CallFunction: " + request.url + ": exception: " + e.what());
    return CallAnswer::Error(std::string("host failure: ") + e.what(), 500);
  } catch (...) {
    Fault("CallFunction: " + request.url + ": unknown exception");
    return CallAnswer::Error("host failure", 500);
  }
}

void PluginHost::SendRequest(const HostRequestRecord* request, HostResponseRecord* response) {
  if (!response) {
    Fault("SendRequest: no response record");
    return;
  }
  std::memset(response, 0, sizeof(*response));
  HttpResponse answer;
  // These record checks come before Running, so a malformed record is reported even when the host
  // is stopped. Every failure here uses result code 1.
  if (!request || !request->url) {
    Fault("SendRequest: no request or URL");
    answer = HttpResponse::Failure(1, "no request");
  } else if ((request->headerCount != 0 && !request->headers) ||
             (request->bodySize != 0 && !request->body)) {
    Fault("SendRequest: null headers or body");
    answer = HttpResponse::Failure(1, "bad request record");
  } else if (Running("SendRequest")) {
    HttpRequest http;
    http.method = request->method;
    http.methodText = MethodText(request->method);
    http.url = request->url;
    for (uint32_t i = 0; i < request->headerCount; ++i) {
      const HostHeaderPair& pair = request->headers[i];
      // A null header name or value becomes an empty string.
      http.headers.emplace_back(pair.name ? pair.name : "", pair.value ? pair.value : "");
    }
    if (request->bodySize != 0) {
      http.body.assign(static_cast<const char*>(request->body), request->bodySize);
    }
    http.optionWord = request->optionWord;
    http.optionFlag = request->optionFlag;
    answer = Transfer(http);
  } else {
    answer = HttpResponse::Failure(1, "the host is not running the plug-in");
  }

  // Every entry through Guard releases response_ first, so what it holds for this record lasts
  // until the plug-in's next host call.
  response_.Hold(std::move(answer), *response);
}

HttpResponse PluginHost::Transfer(const HttpRequest& http) {
  HttpResponse answer;
  // SendInFlight is given RunPending to run work and WaitForWork to sleep until more arrives.
  if (transport_->MayBlock()) {
    // Pending work runs, nested, for as long as the transfer is in flight.
    answer = SendInFlight(
        *transport_, http, work_, [this] { RunPending(); }, [this] { WaitForWork(); });
  } else {
    // The fake answers at once: pending work runs first, as it would meanwhile.
    RunPending();
    try {
      answer = transport_->Send(http);
    } catch (const std::exception& e) {
      Fault("SendRequest: " + http.url + ": exception: " + e.what());
      answer = HttpResponse::Failure(1, std::string("host failure: ") + e.what());
    }
  }
  // The code 1 from a caught exception also counts as an upstream failure.
  if (answer.resultCode != 0) ++upstreamFailures_;
  return answer;
}

}  // namespace Zorv::Host
