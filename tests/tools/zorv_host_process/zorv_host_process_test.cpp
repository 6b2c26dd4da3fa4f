// The zorv-host program as a user meets it: started on a demo workspace,
// spoken to over real HTTP with its token, its event stream read as it
// happens, and stopped with a signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "binding/base64.h"
#include "binding/json_reader.h"
#include "host/http_fault_server.h"
#include "support/temp_folder.h"
#include "tools/zorv_host_process/zorv_host_process.h"

namespace Zorv::Host::Testing {
namespace {

namespace fs = std::filesystem;

// The default body for Post.
constexpr char kDownloadBody[] = R"({"componentType":"test"})";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// HTTP Basic credentials: "user:password" in base64.
std::string BasicCredentials(const std::string& user, const std::string& password) {
  const std::string pair = user + ":" + password;
  return Base64Encode({reinterpret_cast<const uint8_t*>(pair.data()), pair.size()});
}

// A failed request and a body that is not JSON both give an empty value.
BindingProperty Json(const httplib::Result& result) {
  if (!result) return BindingProperty();
  BindingResult parsed = FromJsonText(result->body);
  return parsed.success ? std::move(parsed.value) : BindingProperty();
}

// Accepts the update of one game's metadata that reaches `state`.
auto MetadataState(uint64_t gameId, std::string_view state) {
  const std::string uri = "/pex-replays/v1/metadata/" + std::to_string(gameId);
  // The state is copied into a std::string so the lambda does not outlive the caller's view of it.
  return [uri, state = std::string(state)](const BindingProperty& message) {
    return message.find("uri").asString() == uri &&
           message.find("data").find("state").asString() == state;
  };
}

auto PlayingReplay(bool playing) {
  return [playing](const BindingProperty& message) {
    return message.find("uri").asString() == "/pex-replays/v1/configuration" &&
           message.find("data").find("isPlayingReplay").asBool() == playing;
  };
}

class ZorvHostProcessTest : public ::testing::Test {
 protected:
  // Each start uses the same "ws" folder inside the test's own temp folder. The client is made
  // only after Started() has held.
  void Start(std::vector<std::string> extra = {}) {
    process = std::make_unique<ZorvHostProcess>(temp.path() + "/ws", std::move(extra));
    ASSERT_TRUE(process->Started()) << process->Output();
    client = process->Client();
  }
  httplib::Result Post(const std::string& path, const std::string& body = kDownloadBody) {
    return client->Post(path.c_str(), body, "application/json");
  }
  std::string StateOf(uint64_t gameId) {
    const auto result = client->Get(("/pex-replays/v1/metadata/" + std::to_string(gameId)).c_str());
    return std::string(Json(result).find("state").asString());
  }
  // Uses the helper's default patience of kPatience.
  bool Eventually(const std::function<bool()>& done) { return Testing::Eventually(done); }

  Zorv::Testing::TempFolder temp{"zorv_host_process"};
  std::unique_ptr<ZorvHostProcess> process;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(ZorvHostProcessTest, AServerGameIsDownloadedAndWatched) {
  Start({"--watch-seconds", "1"});
  // The stream is opened before the download, so none of its updates can be missed.
  EventReader events(*process);
  ASSERT_TRUE(events.Open());

  const auto download = Post("/pex-replays/v1/trecs/6001/download");
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 204) << download->body;
  for (const char* state : {"checking", "found", "downloading", "watch"})
    ASSERT_FALSE(events.Next(MetadataState(6001, state)).isEmpty()) << state;
  const std::string replay = process->Workspace() + "/Documents/Vellmoor/Replays/NA1-6001.trec";
  // The downloaded copy must match the server's file byte for byte.
  EXPECT_TRUE(ReadAll(replay) == ReadAll(process->Workspace() + "/server/NA1-6001.trec"));

  const auto watch = Post("/pex-replays/v1/trecs/6001/watch");
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->status, 204) << watch->body;
  EXPECT_FALSE(events.Next(PlayingReplay(true)).isEmpty());
  // Searching for false after true checks that playback ended after it began.
  EXPECT_FALSE(events.Next(PlayingReplay(false)).isEmpty());

  // The plug-in's metric events of the journey reached the host.
  const BindingProperty telemetry = Json(client->Get("/zorv-host/v1/telemetry"));
  std::vector<std::string> names;
  for (size_t i = 0; i < telemetry.size(); ++i)
    names.emplace_back(telemetry.element(i).find("name").asString());
  EXPECT_NE(std::find(names.begin(), names.end(), "tnk-be-pex-replays.watchingReplay"),
            names.end());
}

TEST_F(ZorvHostProcessTest, ServerRulesShapeTheLookup) {
  Start();
  const auto refused =
      client->Put("/zorv-host/v1/server/rules/6001", R"({"colour": 1})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_NE(Json(refused).find("message").asString().find("colour"), std::string_view::npos);

  const auto rule = client->Put("/zorv-host/v1/server/rules/6001", R"({"status": "EXPIRED"})",
                                "application/json");
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->status, 204);
  // The accepted rule is listed under its game id, and the lookup then follows it.
  EXPECT_EQ(Json(client->Get("/zorv-host/v1/server/rules")).find("6001").find("status").asString(),
            "EXPIRED");
  ASSERT_TRUE(Post("/pex-replays/v1/trecs/6001/download"));
  EXPECT_TRUE(Eventually([&] { return StateOf(6001) == "missingOrExpired"; })) << StateOf(6001);
}

TEST_F(ZorvHostProcessTest, ABrokenServerFileIsLoggedByThePlugInAlone) {
  Start();
  // The magic and nothing more: no metadata block can be found.
  std::ofstream(process->Workspace() + "/server/NA1-6009.trec", std::ios::binary) << "ZORV";
  ASSERT_TRUE(Post("/pex-replays/v1/trecs/6009/download"));
  // The plug-in reads its downloaded copy and logs that it is broken; the game
  // server read the server's file before it answered the plug-in's lookup.
  const std::string copy = process->Workspace() + "/Documents/Vellmoor/Replays/NA1-6009.trec";
  const auto pluginLogged = [&] {
    const BindingProperty log = Json(client->Get("/zorv-host/v1/log"));
    for (size_t i = 0; i < log.size(); ++i) {
      const std::string_view message = log.element(i).find("message").asString();
      if (message.find("trec '" + copy + "'") != std::string_view::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(Eventually(pluginLogged));
  EXPECT_EQ(process->Output().find("FileManager"), std::string::npos) << process->Output();
}

TEST_F(ZorvHostProcessTest, ASlowServerAnswerLeavesOtherCallsServed) {
  Start();
  ASSERT_TRUE(
      client->Put("/zorv-host/v1/server/rules/6001", R"({"delayMs": 60000})", "application/json"));
  ASSERT_TRUE(Post("/pex-replays/v1/trecs/6001/download"));
  // Other calls are answered while the lookup still waits for its answer.
  const auto configuration = client->Get("/pex-replays/v1/configuration");
  ASSERT_TRUE(configuration);
  EXPECT_EQ(configuration->status, 200);
  // Game 5001 already answers "watch" while 6001 stays "checking".
  EXPECT_EQ(StateOf(5001), "watch");
  EXPECT_EQ(StateOf(6001), "checking");
}

TEST_F(ZorvHostProcessTest, ANewReplayFolderIsScannedAndPublished) {
  Start();
  EventReader events(*process);
  ASSERT_TRUE(events.Open());
  // The space in the folder name checks that such a path goes through unchanged.
  const std::string folder = temp.path() + "/other replays";
  fs::create_directories(folder);
  fs::copy_file(process->Workspace() + "/server/NA1-6001.trec", folder + "/NA1-6001.trec");

  const std::string settings = R"({"data": {"replays-folder-path": ")" + folder + R"("}})";
  const auto put = client->Put("/pex-settings/v1/local/pex-replays", settings, "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 204);
  // The Next search stops at the publication of the new folder path.
  const BindingProperty published = events.Next([](const BindingProperty& message) {
    return message.find("uri").asString() == "/pex-replays/v1/trecs/path";
  });
  EXPECT_EQ(published.find("data").asString(), folder);
  EXPECT_EQ(Json(client->Get("/pex-replays/v1/trecs/path")).asString(), folder);
  EXPECT_TRUE(Eventually([&] { return StateOf(6001) == "watch"; })) << StateOf(6001);
  // The host's own change went out on the stream too, before the plug-in's answer to it.
  const std::vector<BindingProperty> messages = events.Messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const BindingProperty& message) {
    return message.find("uri").asString() == "/pex-settings/v1/local/pex-replays" &&
           message.find("eventType").asString() == "Update";
  }));
}

TEST_F(ZorvHostProcessTest, RequestsWithoutTheTokenOrFromElsewhereAreRefused) {
  Start();
  const std::string port = std::to_string(process->Port());
  struct Case {
    const char* what;
    const char* path;
    httplib::Headers headers;
    int status;
  };
  // Each case is sent on a bare client, so only its own headers authenticate. A Basic password
  // equal to the token is accepted whatever the user name. A Host that names another host or port,
  // and a foreign Origin, get 403 even with the right token. A server file is served without a
  // token, but an encoded ".." leaving the folder gets 404.
  const std::vector<Case> cases = {
      {"no token", "/pex-replays/v1/configuration", {}, 401},
      {"wrong token", "/help", {{"Authorization", "Bearer 0123"}}, 401},
      {"token as basic password",
       "/help",
       {{"Authorization", "Basic " + BasicCredentials("me", process->Token())}},
       200},
      {"rebound host name",
       "/help",
       {{"Authorization", "Bearer " + process->Token()}, {"Host", "evil.example:" + port}},
       403},
      {"other port",
       "/help",
       {{"Authorization", "Bearer " + process->Token()}, {"Host", "127.0.0.1:1"}},
       403},
      {"foreign origin",
       "/help",
       {{"Authorization", "Bearer " + process->Token()}, {"Origin", "http://evil.example"}},
       403},
      {"server file without token", "/zorv-host/v1/server/files/NA1-6001.trec", {}, 200},
      {"server file outside the folder",
       "/zorv-host/v1/server/files/..%2Fhost-resources.json",
       {},
       404},
  };
  for (const Case& c : cases) {
    httplib::Client bare("127.0.0.1", process->Port());
    const auto result = bare.Get(c.path, c.headers);
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->status, c.status) << c.what << ": " << result->body;
    // No case, the successful ones included, may carry a CORS allow header.
    EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin")) << c.what;
  }
}

TEST_F(ZorvHostProcessTest, AStopWhileAServerAnswerNeverComesEndsCleanly) {
  Start();
  ASSERT_TRUE(
      client->Put("/zorv-host/v1/server/rules/6001", R"({"noAnswer": true})", "application/json"));
  ASSERT_TRUE(Post("/pex-replays/v1/trecs/6001/download"));
  // The lookup has asked the server once its request metric is out.
  ASSERT_TRUE(Eventually([&] {
    return Json(client->Get("/zorv-host/v1/telemetry")).size() >= 2 && StateOf(6001) == "checking";
  }));
  // The test's own client is dropped first, so only the stuck lookup is left when the signal
  // arrives.
  client.reset();
  const int status = process->Stop(SIGTERM);
  ASSERT_NE(status, -1) << "zorv-host did not stop: " << process->Output();
  // A clean stop is exit code 0 with the lock file removed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << process->Output();
  EXPECT_FALSE(fs::exists(process->LockFile()));
}

TEST_F(ZorvHostProcessTest, AFixedPortInUseFailsTheStart) {
  Start();
  const std::string port = std::to_string(process->Port());
  for (const char* option : {"--port", "--console-port"}) {
    // Each option gets its own workspace but names the port the first process holds.
    ZorvHostProcess second(temp.path() + "/second" + option, {option, port});
    EXPECT_FALSE(second.Started()) << option;
    EXPECT_NE(second.Output().find("zorv-host: cannot listen on 127.0.0.1:" + port +
                                   ": Address already in use\n"),
              std::string::npos)
        << second.Output();
  }
  EXPECT_TRUE(client->Get("/help"));  // the first one still serves
}

TEST_F(ZorvHostProcessTest, SigtermEndsTheProcessWhateverItsConnectionsDo) {
  Start();
  EventReader events(*process);
  ASSERT_TRUE(events.Open());
  std::vector<int> sockets;
  // i % 3 cycles through three cases. Sockets 0 and 3 send half a request line. Sockets 1 and 4
  // send headers that promise 100 bytes, then only one byte. Sockets 2 and 5 send nothing.
  for (int i = 0; i < 6; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(process->Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Half a request line, half a body, or nothing at all.
    const std::string part = i % 3 == 0   ? "GET /he"
                             : i % 3 == 1 ? "PUT /x HTTP/1.1\r\nContent-Length: 100\r\n\r\n{"
                                          : "";
    ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
    sockets.push_back(fd);
  }
  client.reset();
  const auto started = std::chrono::steady_clock::now();
  const int status = process->Stop(SIGTERM);
  const auto took = std::chrono::steady_clock::now() - started;
  // The sockets are closed only after the stop has been timed, so they are all still open while
  // the process shuts down.
  for (const int fd : sockets) ::close(fd);
  ASSERT_NE(status, -1) << "zorv-host did not stop: " << process->Output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << process->Output();
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_FALSE(fs::exists(process->LockFile()));
}

// Only the stop can end this download: the server sends the headers and a
// first piece, then nothing, for far less time than the stall limit.
TEST_F(ZorvHostProcessTest, SigtermEndsADownloadInFlight) {
  Start();
  Zorv::Testing::HttpFaultServer web(
      {{{Zorv::Testing::OkHead("Content-Length: 100000\r\n") + "ZORV"}}, true});
  const std::string rule = R"({"url": ")" + web.Url("/NA1-6001.trec") + R"("})";
  ASSERT_TRUE(client->Put("/zorv-host/v1/server/rules/6001", rule, "application/json"));
  ASSERT_TRUE(Post("/pex-replays/v1/trecs/6001/download"));
  // The stop is sent only once web.Played() reaches 1.
  ASSERT_TRUE(Eventually([&] { return web.Played() == 1; }));
  client.reset();
  const auto started = std::chrono::steady_clock::now();
  const int status = process->Stop(SIGTERM);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_NE(status, -1) << "zorv-host did not stop: " << process->Output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << process->Output();
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_FALSE(fs::exists(process->LockFile()));
  // The unfinished download must not be left behind in the replays folder.
  EXPECT_FALSE(fs::exists(process->Workspace() + "/Documents/Vellmoor/Replays/NA1-6001.trec"));
}

TEST_F(ZorvHostProcessTest, AnIdleHostSleeps) {
  Start();
  const auto cpuTicks = [&] {
    std::ifstream in("/proc/" + std::to_string(process->Pid()) + "/stat");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // Fields 14 and 15 (user and system time) follow the command's closing parenthesis.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    // Fields 14 and 15 are summed. For "S 1 … 7 5", the result is 7 + 5 = 12 ticks.
    for (int index = 3; fields >> field && index <= 15; ++index)
      if (index >= 14) ticks += std::stol(field);
    return ticks;
  };
  const long before = cpuTicks();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the idle second being measured
  const long used = cpuTicks() - before;
  // Wall time in clock ticks. For example, 1.0 s at 100 ticks per second is 100 ticks, so the
  // process may use fewer than 10.
  const double wallTicks =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() *
      static_cast<double>(sysconf(_SC_CLK_TCK));
  EXPECT_LT(static_cast<double>(used), wallTicks / 10) << used << " of " << wallTicks;

  // Ctrl-C stops it as cleanly as SIGTERM.
  const int status = process->Stop(SIGINT);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << process->Output();
  EXPECT_FALSE(fs::exists(process->LockFile()));
}

}  // namespace
}  // namespace Zorv::Host::Testing
