// The watch action through the real library: a game whose replay is not on
// disk, and bad input. (Launches need a replay file in the record, which only
// a configured replay folder gives; tests/replays/plugin covers them.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/json_writer.h"
#include "endpoint_requests.h"
#include "host/plugin_host.h"

namespace Zorv::Host {
namespace {

using Strings = std::vector<std::string>;

// Telemetry call URL of the launching metric; LaunchingMetrics keeps only calls to it.
constexpr char kLaunchingEvent[] = "/telemetry/v1/events/tnk-be-pex-replays.launchingReplay";

// Drives the watch endpoint of the loaded plug-in and reads back what it did through the host's
// logs, published events and resource calls.
class ReplaysWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host.Load(PEX_REPLAYS_PATH), "");
    ASSERT_TRUE(host.Initialize());
    // Only the highlights folder is set and no replays folder, so no record here has a replay file
    // and no watch can get as far as a launch.
    host.SetResource("/pex-settings/v1/local/pex-replays",
                     R"({"data":{"highlights-folder-path":"C:/H"}})");
    // Runs the work queued by the settings change now, so the calls it makes fall before
    // callsAtStart and count as start-up.
    host.RunPending();
    // The module reads the resources it follows while it starts; what comes
    // later is the watch's own doing.
    callsAtStart = host.Resources().Calls().size();
  }

  // The game id goes into the URL as given, so malformed ids reach the module's own parsing.
  EndpointAnswer Watch(const std::string& gameId, const std::string& body) {
    return Post(host, "/pex-replays/v1/trecs/" + gameId + "/watch", body);
  }
  // "level message" of every line logged since `from`.
  Strings Lines(size_t from) const {
    Strings lines;
    // If `from` equals the log size, the result is empty.
    for (size_t i = from; i < host.Logs().size(); ++i) {
      lines.push_back(std::to_string(host.Logs()[i].level) + " " + host.Logs()[i].message);
    }
    return lines;
  }
  // "step sequence componentType gameId[: response]" of every launching metric.
  Strings LaunchingMetrics() {
    Strings steps;
    for (const CallRequest& call : host.Resources().Calls()) {
      if (call.url != kLaunchingEvent) continue;
      // The metric's fields are the first argument of the telemetry call.
      const BindingProperty& fields = call.arguments.at(0);
      std::string step;
      for (const char* key : {"step", "sequence", "componentType"}) {
        step += std::string(fields.find(key).asString()) + " ";
      }
      step += fields.find("gameId").asString();
      // A response is added only when the metric carries one: a click reads "click 1 match-history
      // 77", an anomaly adds ": " and its message.
      if (!fields.find("response").isEmpty()) {
        step += ": ";
        step += fields.find("response").asString();
      }
      steps.push_back(step);
    }
    return steps;
  }
  // "name payload" of every event published under a metadata URL.
  Strings MetadataEvents() const {
    Strings events;
    for (const PublishedEvent& event : host.Events()) {
      // rfind at position 0 is a prefix test: only names that start with the metadata URL are
      // kept.
      if (event.name.rfind("/pex-replays/v1/metadata/", 0) != 0) continue;
      events.push_back(event.name + " " + ToJsonText(event.payload));
    }
    return events;
  }
  // Calls of the launch and of the settings since start-up: after it, only a
  // launch makes them.
  size_t LaunchCalls() {
    size_t count = 0;
    const auto& calls = host.Resources().Calls();
    // Counting starts at callsAtStart, so the settings read made at start-up is not counted; a
    // later settings read or launch call is the watch reaching its launch step, and zero means it
    // never did.
    for (size_t i = callsAtStart; i < calls.size(); ++i) {
      const CallRequest& call = calls[i];
      count += call.url == "/pex-gameflow/v1/watch/launch" ||
                       call.url == "/pex-settings/v1/local/pex-replays"
                   ? 1
                   : 0;
    }
    return count;
  }
  int StatusOf(const std::string& gameId) {
    // 404 here means the module holds no record for the game.
    return host.CallModule(HOST_METHOD_GET, "/pex-replays/v1/metadata/" + gameId).status;
  }

  PluginHost host;
  size_t callsAtStart = 0;
};

TEST_F(ReplaysWatchTest, AGameWithoutARecordIsReportedMissingAndGetsNoRecord) {
  const size_t logged = host.Logs().size();
  // With no record at all, the watch still answers 200 and reports the game missing rather than
  // failing the request.
  const EndpointAnswer answer = Watch("77", R"({"componentType":"match-history"})");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(Lines(logged),
            (Strings{
                "0 Plugin handling Replay '77' player action, WATCH, componentType=match-history",
                "1 Plugin encountered missing Replay '77', resetting its metadata",
            }));
  EXPECT_EQ(LaunchingMetrics(),
            (Strings{
                "click 1 match-history 77",
                "processing-anomaly 1 match-history 77: Plugin encountered missing Replay (77), "
                "resetting its metadata",
            }));
  EXPECT_EQ(StatusOf("77"), 404);
  // Reset here creates nothing: no record, so no metadata event is published.
  EXPECT_TRUE(MetadataEvents().empty());
  EXPECT_EQ(LaunchCalls(), 0u);
  EXPECT_TRUE(host.Faults().empty());
}

TEST_F(ReplaysWatchTest, AGameWithARecordButNoReplayFileGoesBackToDownload) {
  // The record exists but has no replay file, since no replays folder is configured.
  ASSERT_TRUE(Post(host, "/pex-replays/v2/metadata/42/create", R"({"gameVersion":"10.5.1.2"})").ok);
  ASSERT_TRUE(Post(host, "/pex-replays/v1/trecs/42/download", R"({"componentType":"eog"})").ok);
  // Events published so far are counted, so only those caused by the watch are compared below.
  const size_t events = MetadataEvents().size();
  const size_t logged = host.Logs().size();

  ASSERT_TRUE(Watch("42", R"({"componentType":"match-history"})").ok);
  EXPECT_EQ(Lines(logged),
            (Strings{
                "0 Plugin handling Replay '42' player action, WATCH, componentType=match-history",
                "1 Plugin encountered missing Replay '42', resetting its metadata",
                "0 MetadataStore: update Replay '42', state->Download, trecPath->''",
            }));
  const Strings published = MetadataEvents();
  EXPECT_EQ(
      Strings(published.begin() + static_cast<std::ptrdiff_t>(events), published.end()),
      (Strings{
          R"(/pex-replays/v1/metadata/42 {"downloadProgress":0,"gameId":42,"state":"download"})",
      }));
  // The download's click was sequence 1; the watch starts sequence 2.
  EXPECT_EQ(LaunchingMetrics(),
            (Strings{
                "click 2 match-history 42",
                "processing-anomaly 2 match-history 42: Plugin encountered missing Replay (42), "
                "resetting its metadata",
            }));
  EXPECT_EQ(LaunchCalls(), 0u);
}

TEST_F(ReplaysWatchTest, BadInputIsRefusedOrHarmless) {
  struct Case {
    const char* name;
    std::string gameId;
    std::string body;
    int status;
  };
  // Ids that do not parse as an unsigned 64-bit number (18446744073709551616 is one past the
  // highest) and bodies that are not an object, or whose componentType is not a string, give 400;
  // odd but well-formed input gives 200.
  const Case cases[] = {
      {"id not a number", "abc", "{}", 400},
      {"negative id", "-1", "{}", 400},
      {"id past 64 bits", "18446744073709551616", "{}", 400},
      {"id with a tail", "12x", "{}", 400},
      {"body an array", "9", "[1,2]", 400},
      {"body a text", "9", R"("x")", 400},
      {"component type of the wrong kind", "9", R"({"componentType":{"a":1}})", 400},
      {"body not JSON", "9", "{", 400},
      {"placeholders in the component type", "10", R"({"componentType":"%s%n%99999d"})", 200},
      {"a very long component type", "11",
       R"({"componentType":")" + std::string(100000, 'c') + R"("})", 200},
      {"the highest id", "18446744073709551615", "{}", 200},
      {"id zero", "0", "{}", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EndpointAnswer answer = Watch(c.gameId, c.body);
    EXPECT_TRUE(answer.found);
    EXPECT_EQ(answer.status, c.status) << answer.error;
  }
  // Covers both refused and accepted ids: none of them ends up with a record.
  for (const char* gameId : {"9", "10", "11", "12", "18446744073709551615", "0"}) {
    EXPECT_EQ(StatusOf(gameId), 404) << gameId;
  }
  EXPECT_TRUE(host.LogContains("Plugin encountered missing Replay '18446744073709551615'"));
  // The placeholders appear in the log as literal text.
  EXPECT_TRUE(host.LogContains("componentType=%s%n%99999d"));
  EXPECT_TRUE(MetadataEvents().empty());
  // Four cases answer 200 (10, 11, the highest id and 0), each logging a click and an anomaly: 4 ×
  // 2 = 8; refused requests add no metric.
  EXPECT_EQ(LaunchingMetrics().size(), 8u) << "a click and an anomaly per watch that ran";
  EXPECT_EQ(LaunchCalls(), 0u);
  EXPECT_TRUE(host.Faults().empty());
}

}  // namespace
}  // namespace Zorv::Host
