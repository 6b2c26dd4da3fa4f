// Hazards on the road of a replay, through the real library: folder settings
// that name no usable folder, or name one two ways, and host work that runs
// while the plug-in waits for an answer (a second version refresh inside the
// first, login data and a folder change while a download waits for the
// server).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "binding/json_reader.h"
#include "replays_road_fixture.h"

namespace Zorv::Host {
namespace {

using namespace RoadTesting;

constexpr char kSettings[] = "/pex-settings/v1/local/pex-replays";
constexpr char kLogin[] = "/pex-login/v1/login-data-packet";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string FolderSetting(const std::string& folder) {
  return R"({"data":{"replays-folder-path":)" + Quoted(folder) + "}}";
}

class ReplaysRoadHazardsTest : public ReplaysRoadTest {
 protected:
  std::string TrecPath() {
    return std::string(
        host.CallModule(HOST_METHOD_GET, "/pex-replays/v1/trecs/path").value.asString());
  }
  size_t LogCount(const std::string& message) const {
    size_t count = 0;
    for (size_t i = 0; i < host.Logs().size(); ++i) count += host.Logs()[i].message == message;
    return count;
  }
};

// A folder setting with a NUL in it would, cut at the NUL, name a file
// outside any replay folder; one that is not UTF-8 names nothing the
// plug-in can write. Both are refused where the folder is set: the folder
// stays, a download lands there, and the file named before the NUL is untouched.
TEST_F(ReplaysRoadHazardsTest, AFolderSettingThatIsNoPathIsRefusedAndNothingOutsideIsWritten) {
  const std::string victim = root.path() + "/victim";
  std::ofstream(victim) << "precious";
  const size_t logged = host.Logs().size();

  ASSERT_TRUE(host.SetResource(kSettings, FolderSetting(victim + std::string("\0/x", 3))));
  BindingProperty notUtf8;
  notUtf8.field("data").field("replays-folder-path") = root.path() + "/bad\xff";
  host.Resources().SetResourceValue(kSettings, notUtf8);

  EXPECT_EQ(WarningsSince(logged),
            (std::vector<std::string>{
                "FileManager: refusing trec path '" + victim + "\\x00/x': it holds a NUL character",
                "FileManager: refusing trec path '" + root.path() +
                    "/bad\\xff': it is not valid UTF-8"}));
  EXPECT_EQ(TrecPath(), replays);

  const std::string bytes = ServeReplay();
  ASSERT_TRUE(Post(host, "/pex-replays/v1/trecs/42/download", R"({"componentType":"eog"})").ok);
  host.RunPending();
  EXPECT_EQ(StateOf(host, "42"), "watch");
  EXPECT_EQ(ReadFile(replays + "/NA1-42.trec"), bytes);
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_FALSE(std::filesystem::exists(root.path() + "/bad\xff"));
  EXPECT_TRUE(host.Faults().empty());
}

// "\" and "/" name the same folder: it is kept with "/", so the download, the
// listing and the scan all see the one folder, and the same folder written
// the other way is no change.
TEST_F(ReplaysRoadHazardsTest, AFolderWrittenWithBackslashesIsOneFolder) {
  const std::string backslashed = root.path() + "\\bs\\replays";
  const std::string folder = root.path() + "/bs/replays";
  ASSERT_TRUE(host.SetResource(kSettings, FolderSetting(backslashed)));
  EXPECT_EQ(TrecPath(), folder);

  ServeReplay();
  ASSERT_TRUE(Post(host, "/pex-replays/v1/trecs/42/download", R"({"componentType":"eog"})").ok);
  host.RunPending();
  EXPECT_EQ(Listing(folder), std::set<std::string>{"NA1-42.trec"});
  EXPECT_EQ(StateOf(host, "42"), "watch");

  const size_t before = host.Events().size();
  ASSERT_TRUE(host.SetResource(kSettings, FolderSetting(folder)));
  EXPECT_TRUE(EventsAt("/pex-replays/v1/trecs/path", before).empty()) << "the same folder";
  ASSERT_TRUE(Post(host, "/pex-replays/v1/trecs/scan", "").ok);
  EXPECT_EQ(StateOf(host, "42"), "watch") << "the scan finds the downloaded replay";
  ASSERT_TRUE(host.SetResource(kSettings, FolderSetting(root.path() + "/other")));
  EXPECT_EQ(StateOf(host, "42"), "download");
  ASSERT_TRUE(host.SetResource(kSettings, FolderSetting(backslashed)));
  EXPECT_EQ(StateOf(host, "42"), "watch") << "found again in the folder set with backslashes";
}

// The patcher's answer streams in two chunks, and the plug-in yields between
// them; login data arriving in that yield refresh the version again, inside
// the first refresh. The first one finishes with the extractor it started
// with, and the older login data do not overwrite the newer ones.
TEST_F(ReplaysRoadHazardsTest, AVersionRefreshInsideAnotherFinishesSafely) {
  const std::string answer = R"({"pex_game_client_sln":)" + Quoted(root.path() + "/Game") + "}";
  host.Handle(HOST_METHOD_GET, "/patcher/v1/products/vellmoor/paths", [&](const CallRequest&) {
    return CallAnswer::Stream({answer.substr(0, 10), answer.substr(10)});
  });
  host.OnYield([&] { ASSERT_TRUE(host.SetResource(kLogin, R"({"platformId":"EUW1"})")); });
  const std::string received = "LoginDataPacket event received. Updated platformId to '";
  ASSERT_TRUE(host.SetResource(kLogin, R"({"platformId":"NA1"})"));
  host.RunPending();

  EXPECT_EQ(LogCount(received + "EUW1'"), 1u) << "the refresh inside the first one ran";
  EXPECT_EQ(LogCount(received + "NA1'"), 1u) << "at start-up only: the older packet gives way";
  EXPECT_TRUE(host.LogContains("Plugin skipping LoginDataPacket event: a newer one arrived"));
  EXPECT_EQ(Configuration(host).find("gameVersion").asString(), kGameVersion);
  EXPECT_TRUE(host.Faults().empty());
}

// Login data replace the downloader and the folder changes while a download
// waits for its address; another game is asked for meanwhile. Downloads stay
// one at a time, the successor takes over the queue and starts the game under
// way again with its own platform id, and every file lands in the new folder.
TEST_F(ReplaysRoadHazardsTest, AReplacedDownloaderHandsOverItsQueue) {
  const std::string moved = root.path() + "/Moved";
  TrecImage image;
  image.metadata = MetadataJson({1800000, kGameVersion, 30, 15});
  image.bodySize = 1024;
  const std::string bytes = TrecBytes(image);
  const auto url = [](uint64_t gameId) {
    return "https://cdn.example/replays/NA1-" + std::to_string(gameId) + ".trec";
  };
  for (const uint64_t gameId : {42, 43, 44}) {
    host.FakeTransport()->Answer("GET", url(gameId), HttpResponse::Answer(200, bytes));
  }
  host.ServiceProxy().Script(
      "replays.retrieval", "getMultipleMetadata", [](const ServiceProxyRequest& request) {
        const uint64_t gameId =
            FromJsonText(request.payload).value.find("gameIds").element(0).asUnsigned();
        return ServiceAnswer::Payload(R"({"metadataResponses":[{"gameId":)" +
                                      std::to_string(gameId) +
                                      R"(,"status":"OK","metadata":{"gameVersion":"10.5.1.2"}}]})");
      });
  std::vector<std::string> asked;  // "platform game" of each address request
  host.ServiceProxy().Script(
      "replays.retrieval", "getDownloadUrl", [&](const ServiceProxyRequest& request) {
        size_t answered = 0;
        for (size_t i = 0; i < host.ServiceProxy().Delivered().size(); ++i) {
          answered +=
              host.ServiceProxy().Delivered()[i].find("methodName").asString() == "getDownloadUrl";
        }
        EXPECT_EQ(answered, asked.size()) << "an earlier download is still under way";
        const BindingProperty payload = FromJsonText(request.payload).value;
        const uint64_t gameId = payload.find("gameId").asUnsigned();
        asked.push_back(std::string(payload.find("platformId").asString()) + " " +
                        std::to_string(gameId));
        if (asked.size() == 1) {
          EXPECT_TRUE(host.SetResource(kLogin, R"({"platformId":"EUW1"})"));
          EXPECT_TRUE(host.SetResource(kSettings, FolderSetting(moved)));
          host.ScheduleHostWork(
              "download 44",
              [&] { EXPECT_TRUE(Post(host, "/pex-replays/v1/trecs/44/download", "{}").ok); }, 0.5);
        }
        return ServiceAnswer::Payload(R"({"url":)" + Quoted(url(gameId)) + "}")
            .After(std::chrono::seconds(1));
      });

  ASSERT_TRUE(Post(host, "/pex-replays/v1/trecs/42/download", "{}").ok);
  ASSERT_TRUE(Post(host, "/pex-replays/v1/trecs/43/download", "{}").ok);
  host.Advance(std::chrono::seconds(10));

  EXPECT_EQ(asked, (std::vector<std::string>{"NA1 42", "EUW1 42", "EUW1 43", "EUW1 44"}));
  EXPECT_EQ(Listing(moved), (std::set<std::string>{"NA1-42.trec", "NA1-43.trec", "NA1-44.trec"}));
  EXPECT_TRUE(Listing(replays).empty());
  for (const char* gameId : {"42", "43", "44"}) EXPECT_EQ(StateOf(host, gameId), "watch") << gameId;
  EXPECT_EQ(LogCount("DownloaderSubmodule: replaced while downloading game '42'; its successor "
                     "takes it over"),
            1u);
  EXPECT_TRUE(host.Faults().empty());
}

}  // namespace
}  // namespace Zorv::Host
