// The requests the end-to-end tests send to a plug-in's endpoints, the
// answers they read back, and the JSON text of a string for the bodies and
// resources they write.
//
//   ASSERT_TRUE(Post(host, "/pex-replays/v1/trecs/42/download", R"({"componentType":"eog"})").ok);
//   EXPECT_EQ(StateOf(host, 42), "watch");
//   host.SetResource(kSettings, R"({"data":{"replays-folder-path":)" + Quoted(folder) + "}}");
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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

// The state a GET of a game's record answers, or the answer's status when it fails.
inline std::string StateOf(PluginHost& host, const std::string& gameId) {
  const EndpointAnswer answer =
      host.CallModule(HOST_METHOD_GET, "/pex-replays/v1/metadata/" + gameId);
  return answer.ok ? std::string(answer.value.find("state").asString())
                   : std::to_string(answer.status);
}
inline std::string StateOf(PluginHost& host, uint64_t gameId) {
  return StateOf(host, std::to_string(gameId));
}

// The replay configuration a GET answers.
inline BindingProperty Configuration(PluginHost& host) {
  const EndpointAnswer answer = host.CallModule(HOST_METHOD_GET, "/pex-replays/v1/configuration");
  EXPECT_TRUE(answer.ok) << answer.error;
  return answer.value;
}

// `text` as a JSON string, quotes and escapes included.
inline std::string Quoted(const std::string& text) {
  return ToJsonText(BindingProperty(text));
}

}  // namespace Zorv::Host
