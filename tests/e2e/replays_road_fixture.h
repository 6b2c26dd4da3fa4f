// The fixture of the road tests: the real library in a host whose resources
// bring the plug-in up logged in with replays enabled, a game client of
// version 10.5.1.2 installed, a replay folder and a highlights folder, and a
// game flow that records launch requests. Verbs: ServeReplay scripts the
// server and the web for game 42; Configuration, StateOf, EventsAt, Metrics
// and WarningsSince read back what the plug-in did.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "binding/json_writer.h"
#include "endpoint_requests.h"
#include "host/plugin_host.h"
#include "pe/pe_writer.h"
#include "support/temp_folder.h"
#include "trec/trec_writer.h"

namespace Zorv::Host::RoadTesting {

using Client::Replays::MetadataJson;
using Client::Replays::TrecBytes;
using Client::Replays::TrecImage;

inline constexpr char kGameVersion[] = "10.5.1.2";
inline constexpr char kReplayUrl[] = "https://cdn.example/replays/NA1-42.trec?sig=abc";

class ReplaysRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    replays = root.path() + "/" + replaysName;
    highlights = root.path() + "/Highlights";
    const std::string client = root.path() + "/Game";
    ASSERT_TRUE(std::filesystem::create_directory(client));
    Testing::PeOptions exe;
    exe.fileVersion = {10, 5, 1, 2};
    ASSERT_TRUE(Testing::WritePeFile(client + "/Vellmoor.exe", exe));

    ASSERT_TRUE(host.SetResource("/pex-settings/v1/local/pex-replays",
                                 R"({"data":{"replays-folder-path":)" + Quoted(replays) +
                                     R"(,"highlights-folder-path":)" + Quoted(highlights) + "}}"));
    ASSERT_TRUE(host.SetResource("/pex-login/v1/login-data-packet", R"({"platformId":"NA1"})"));
    ASSERT_TRUE(host.SetResource(
        "/pex-platform-config/v1/namespaces/ClientSystemStates/replaySystemStates",
        R"({"replayServiceEnabled":true,"endOfGameEnabled":true,"matchHistoryEnabled":true})"));
    ASSERT_TRUE(host.SetResource(
        "/pex-platform-config/v1/namespaces/Replays",
        R"({"MinSupportedGameServerVersion":"10.5.0.0","MinutesUntilReplayConsideredLost":30})"));
    ASSERT_TRUE(host.SetResource("/pex-gameflow/v1/availability", R"({"state":"Idle"})"));
    ASSERT_TRUE(host.SetResource("/pex-gameflow/v1/session",
                                 R"({"phase":"None","gameClient":{"running":false}})"));
    ASSERT_TRUE(host.SetResource("/pex-gameflow/v1/watch", R"("None")"));
    ASSERT_TRUE(
        host.SetResource("/pex-skirra/v2/playmode-restricted", R"({"isRestricted":false})"));
    ASSERT_TRUE(host.SetResource("/patcher/v1/products/vellmoor/paths",
                                 R"({"pex_game_client_sln":)" + Quoted(client) + "}"));
    host.Handle(HOST_METHOD_POST, "/pex-gameflow/v1/watch/launch", [this](const CallRequest& call) {
      launches.push_back(call);
      return launchError ? CallAnswer::Error(*launchError, 500) : CallAnswer::Value({});
    });
    // The settings as stored, or a failed read while `settingsFail` holds.
    host.Handle(HOST_METHOD_GET, "/pex-settings/v1/local/pex-replays", [this](const CallRequest&) {
      if (settingsFail) return CallAnswer::Error("settings store unavailable", 503);
      return CallAnswer::Value(*host.Resources().Resource("/pex-settings/v1/local/pex-replays"));
    });

    ASSERT_EQ(host.Load(PEX_REPLAYS_PATH), "");
    ASSERT_TRUE(host.Initialize());
    host.RunPending();
  }

  // "kind payload" of every event published at `name` since event `from`.
  std::vector<std::string> EventsAt(const std::string& name, size_t from = 0) const {
    std::vector<std::string> events;
    for (size_t i = from; i < host.Events().size(); ++i) {
      const PublishedEvent& event = host.Events()[i];
      if (event.name == name) {
        events.push_back(std::to_string(event.eventType) + " " + ToJsonText(event.payload));
      }
    }
    return events;
  }
  // "step" (and " response" or " trecSize=N" when there is one) of every
  // telemetry event of one journey ("downloadingReplay", "launchingReplay", "watchingReplay").
  std::vector<std::string> Metrics(const std::string& journey) {
    std::vector<std::string> steps;
    for (const CallRequest& call : host.Resources().Calls()) {
      if (call.url != "/telemetry/v1/events/tnk-be-pex-replays." + journey) continue;
      const BindingProperty& fields = call.arguments.at(0);
      std::string step(fields.find("step").asString());
      for (const char* detail : {"response", "trecSize"}) {
        if (fields.find(detail).isEmpty()) continue;
        step += " ";
        if (detail[0] == 't') step += "trecSize=";
        step += fields.find(detail).asString();
      }
      steps.push_back(step);
    }
    return steps;
  }

  // Scripts the server to know game 42 and hand out its address, and the
  // address to answer with a replay file; answers the file's bytes.
  std::string ServeReplay() {
    TrecImage image;
    image.metadata = MetadataJson({1800000, kGameVersion, 30, 15});
    image.bodySize = 4096;
    const std::string bytes = TrecBytes(image);
    host.ServiceProxy().Answer(
        "replays.retrieval", "getMultipleMetadata",
        ServiceAnswer::Payload(R"({"metadataResponses":[{"gameId":42,"status":"OK",)"
                               R"("metadata":{"gameVersion":"10.5.1.2","fileSize":)" +
                               std::to_string(bytes.size()) + "}}]}"));
    host.ServiceProxy().Answer(
        "replays.retrieval", "getDownloadUrl",
        ServiceAnswer::Payload(std::string(R"({"url":")") + kReplayUrl + R"("})"));
    host.FakeTransport()->Answer("GET", kReplayUrl, HttpResponse::Answer(200, bytes));
    return bytes;
  }
  std::vector<std::string> WarningsSince(size_t from) const {
    std::vector<std::string> lines;
    for (size_t i = from; i < host.Logs().size(); ++i) {
      if (host.Logs()[i].level == 1) lines.push_back(host.Logs()[i].message);
    }
    return lines;
  }

  Testing::TempFolder root{"replays_road"};
  // The replay folder's name under `root`, which a derived fixture may change
  // before SetUp; SetUp creates nothing there.
  std::string replaysName = "Replays";
  std::string replays;
  std::string highlights;
  PluginHost host;
  std::vector<CallRequest> launches;
  std::optional<std::string> launchError;
  bool settingsFail = false;
};

inline std::string Metadata(const char* state, int progress) {
  return std::string(R"(1 {"downloadProgress":)") + std::to_string(progress) +
         R"(,"gameId":42,"state":")" + state + R"("})";
}

}  // namespace Zorv::Host::RoadTesting
