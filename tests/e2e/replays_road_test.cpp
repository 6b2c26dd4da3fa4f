// The road of a replay through the real library, as a player walks it: the
// host resources bring the plug-in up logged in with replays enabled; a
// download of a game the folder does not hold is looked up on the server,
// fetched over HTTP into the folder and becomes watchable; the watch request
// launches the game client on the file; the game flow's watch phase then
// turns the configuration's playing flag on and off. And the graceful
// download whose server lookups keep answering "not found".
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "replays_road_fixture.h"

namespace Zorv::Host {
namespace {

using namespace RoadTesting;

TEST_F(ReplaysRoadTest, DownloadOfAnUnknownGameThenWatchItToTheEnd) {
  // Brought up by the host resources alone.
  const BindingProperty configuration = Configuration(host);
  EXPECT_TRUE(configuration.find("isLoggedIn").asBool());
  EXPECT_TRUE(configuration.find("isReplaysEnabled").asBool());
  EXPECT_EQ(configuration.find("gameVersion").asString(), kGameVersion);
  EXPECT_EQ(configuration.find("minServerVersion").asString(), "10.5.0.0");
  EXPECT_EQ(ToJsonText(host.CallModule(HOST_METHOD_GET, "/pex-replays/v1/trecs/path").value),
            Quoted(replays));
  EXPECT_TRUE(host.Faults().empty());

  // Download: the server knows the game and hands out its address.
  const std::string bytes = ServeReplay();
  const size_t before = host.Events().size();
  ASSERT_TRUE(
      Post(host, "/pex-replays/v1/trecs/42/download", R"({"componentType":"match-history"})").ok);
  host.RunPending();

  const std::string file = replays + "/NA1-42.trec";
  EXPECT_EQ(EventsAt("/pex-replays/v1/metadata/42", before),
            (std::vector<std::string>{Metadata("checking", 0), Metadata("found", 0),
                                      Metadata("downloading", 0), Metadata("downloading", 100),
                                      Metadata("watch", 100)}));
  ASSERT_EQ(host.FakeTransport()->Requests().size(), 1u);
  EXPECT_EQ(host.FakeTransport()->Requests()[0].url, kReplayUrl);
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(std::filesystem::file_size(file), bytes.size());
  EXPECT_EQ(
      Metrics("downloadingReplay"),
      (std::vector<std::string>{"click", "metadata-request", "metadata-response-ok ok",
                                "trec-url-request", "trec-url-response-ok", "trec-download-request",
                                "trec-download-ok trecSize=" + std::to_string(bytes.size())}));

  // Watch: the game client is launched on the file with the highlights folder.
  ASSERT_TRUE(
      Post(host, "/pex-replays/v1/trecs/42/watch", R"({"componentType":"match-history"})").ok);
  ASSERT_EQ(launches.size(), 1u);
  ASSERT_EQ(launches[0].arguments.size(), 1u);
  EXPECT_EQ(ToJsonText(launches[0].arguments[0]),
            "[" + Quoted(file) + "," + Quoted("-HighlightsPath=" + highlights) + "]");
  EXPECT_EQ(Metrics("launchingReplay"),
            (std::vector<std::string>{"click", "launch-request", "launch-ok"}));
  EXPECT_TRUE(host.LogContains("Plugin successfully launched Replay '42'"));

  // The game flow reports the watch; the configuration follows it.
  const size_t launched = host.Events().size();
  ASSERT_TRUE(host.SetResource("/pex-gameflow/v1/watch", R"("WatchInProgress")"));
  host.RunPending();
  std::vector<std::string> published = EventsAt("/pex-replays/v1/configuration", launched);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_NE(published[0].find(R"("isPlayingReplay":true)"), std::string::npos) << published[0];
  EXPECT_EQ(Metrics("watchingReplay"), std::vector<std::string>{"game-launched"});

  const size_t playing = host.Events().size();
  ASSERT_TRUE(host.SetResource("/pex-gameflow/v1/watch", R"("None")"));
  host.RunPending();
  published = EventsAt("/pex-replays/v1/configuration", playing);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_NE(published[0].find(R"("isPlayingReplay":false)"), std::string::npos) << published[0];
  EXPECT_EQ(Metrics("watchingReplay"),
            (std::vector<std::string>{"game-launched", "game-terminated"}));

  // The watch ended: the replay can be watched again, and the next watch
  // phase change that this plug-in did not cause sends nothing.
  ASSERT_TRUE(host.SetResource("/pex-gameflow/v1/watch", R"("WatchInProgress")"));
  host.RunPending();
  EXPECT_EQ(Metrics("watchingReplay").size(), 2u);
  EXPECT_TRUE(host.Faults().empty());
}

// Each way a watch request can fail, through the module, on a replay that
// was downloaded: a failed settings read only drops the highlights argument;
// a second watch while one plays is refused; a failed launch (with the
// game flow's reason or without one) leaves no watched game behind; a file
// deleted behind the module's back sends the record back to download.
TEST_F(ReplaysRoadTest, WatchFailuresThroughTheModule) {
  ServeReplay();
  ASSERT_TRUE(Post(host, "/pex-replays/v1/trecs/42/download", R"({"componentType":"eog"})").ok);
  host.RunPending();
  ASSERT_EQ(StateOf(host, "42"), "watch");
  const std::string file = replays + "/NA1-42.trec";
  const auto watch = [this] {
    ASSERT_TRUE(Post(host, "/pex-replays/v1/trecs/42/watch", R"({"componentType":"eog"})").ok);
  };
  const auto lastLaunchMetric = [this] { return Metrics("launchingReplay").back(); };

  // Settings cannot be read: the launch goes on with the path alone.
  settingsFail = true;
  watch();
  settingsFail = false;
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(ToJsonText(launches[0].arguments.at(0)), "[" + Quoted(file) + "]");
  EXPECT_EQ(lastLaunchMetric(), "launch-ok");

  // A second watch while the first plays is refused, naming both games.
  ASSERT_TRUE(host.SetResource("/pex-gameflow/v1/watch", R"("WatchInProgress")"));
  host.RunPending();
  size_t logged = host.Logs().size();
  watch();
  EXPECT_EQ(launches.size(), 1u);
  EXPECT_EQ(WarningsSince(logged),
            std::vector<std::string>{
                "Plugin attempted to play replay (42) while already playing replay (42)"});
  EXPECT_EQ(lastLaunchMetric(),
            "processing-anomaly Plugin attempted to play replay (42) while already playing "
            "replay (42)");
  ASSERT_TRUE(host.SetResource("/pex-gameflow/v1/watch", R"("None")"));
  host.RunPending();
  EXPECT_EQ(Metrics("watchingReplay"),
            (std::vector<std::string>{"game-launched", "game-terminated"}));

  // The game flow refuses the launch, with a reason and without one; either
  // way no game stays watched, so a later watch phase sends no metric.
  struct Failure {
    std::string reason;
    std::string metric;
    std::vector<std::string> warnings;
  };
  const Failure failures[] = {
      {"client busy",
       "launch-error Plugin could not launch Replay (42), reason: Error response for POST "
       "/pex-gameflow/v1/watch/launch: client busy",
       {}},
      {"",
       "launch-error Plugin could not launch Replay (42), reason: Error response for POST "
       "/pex-gameflow/v1/watch/launch: ",
       {}},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.reason);
    launchError = f.reason;
    logged = host.Logs().size();
    const size_t launched = launches.size();
    watch();
    EXPECT_EQ(launches.size(), launched + 1);
    EXPECT_EQ(lastLaunchMetric(), f.metric);
    EXPECT_EQ(WarningsSince(logged), f.warnings);
    ASSERT_TRUE(host.SetResource("/pex-gameflow/v1/watch", R"("WatchInProgress")"));
    ASSERT_TRUE(host.SetResource("/pex-gameflow/v1/watch", R"("None")"));
    host.RunPending();
    EXPECT_EQ(Metrics("watchingReplay").size(), 2u);
  }
  launchError.reset();

  // The file is gone: the record goes back to download without a path.
  ASSERT_TRUE(std::filesystem::remove(file));
  const size_t before = host.Events().size();
  const size_t launched = launches.size();
  watch();
  EXPECT_EQ(launches.size(), launched);
  EXPECT_EQ(lastLaunchMetric(),
            "processing-anomaly Plugin encountered missing Replay (42), "
            "resetting its metadata and trecPath->" +
                file);
  const std::vector<std::string> published = EventsAt("/pex-replays/v1/metadata/42", before);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_NE(published[0].find(R"("state":"download")"), std::string::npos) << published[0];
  EXPECT_EQ(StateOf(host, "42"), "download");
  EXPECT_TRUE(host.Faults().empty());
}

// A graceful download asks the server at 4, 12 and 28 seconds; when every
// answer is "not found", the game ends in retryDownload, or in lost once the
// game ended longer ago than the lost minutes.
TEST_F(ReplaysRoadTest, GracefulDownloadThatTheServerNeverFinds) {
  struct Case {
    const char* name;
    const char* createBody;
    const char* finalState;
  };
  const Case cases[] = {
      {"game still in progress", R"({"gameEnd":4102444800000})", "retryDownload"},
      {"game ended long ago", R"({"gameEnd":1})", "lost"},
  };
  host.ServiceProxy().Answer(
      "replays.retrieval", "getMultipleMetadata",
      ServiceAnswer::Payload(R"({"metadataResponses":[{"gameId":42,"status":"NOT_FOUND"}]})"));
  size_t asked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Post(host, "/pex-replays/v2/metadata/42/create", c.createBody).ok);
    const size_t before = host.Events().size();
    ASSERT_TRUE(
        Post(host, "/pex-replays/v1/trecs/42/download/graceful", R"({"componentType":"eog"})").ok);
    for (const int64_t seconds : {4, 8, 16}) {
      host.Advance(std::chrono::seconds(seconds) - std::chrono::milliseconds(1));
      EXPECT_EQ(host.ServiceProxy().Requests().size(), asked) << seconds;
      host.Advance(std::chrono::milliseconds(1));
      EXPECT_EQ(host.ServiceProxy().Requests().size(), ++asked) << seconds;
    }
    host.Advance(std::chrono::minutes(5));
    EXPECT_EQ(host.ServiceProxy().Requests().size(), asked);
    EXPECT_EQ(EventsAt("/pex-replays/v1/metadata/42", before),
              (std::vector<std::string>{Metadata("checking", 0), Metadata(c.finalState, 0)}));
    EXPECT_TRUE(host.FakeTransport()->Requests().empty());
  }
  EXPECT_TRUE(host.Faults().empty());
}

}  // namespace
}  // namespace Zorv::Host
