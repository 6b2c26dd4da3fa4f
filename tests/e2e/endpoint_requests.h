// The requests the end-to-end tests send to a plug-in's endpoints, and the
// JSON text of a string for the bodies and resources they write.
//
//   ASSERT_TRUE(Post(host, "/pex-replays/v1/trecs/42/download", R"({"componentType":"eog"})").ok);
//   host.SetResource(kSettings, R"({"data":{"replays-folder-path":)" + Quoted(folder) + "}}");
#pragma once

#include <string>

#include "binding/json_writer.h"
#include "host/plugin_host.h"

namespace Zorv::Host {

// POSTs `body` to the plug-in's endpoint at `url`.
inline EndpointAnswer Post(PluginHost& host, const std::string& url, const std::string& body,
                           const std::string& contentType = "application/json") {
  EndpointCall call;
  call.method = HOST_METHOD_POST;
  call.url = url;
  call.contentType = contentType;
  call.body = body;
  call.hasBody = true;
  return host.CallModule(call);
}

// Creates or completes a game's record with a create request's JSON body.
inline EndpointAnswer CreateMetadata(PluginHost& host, const std::string& gameId,
                                     const std::string& body) {
  return Post(host, "/pex-replays/v2/metadata/" + gameId + "/create", body);
}

// `text` as a JSON string, quotes and escapes included.
inline std::string Quoted(const std::string& text) {
  return ToJsonText(BindingProperty(text));
}

}  // namespace Zorv::Host
