// Downloads through the real plug-in and the real HTTP transport from a
// server that breaks each transfer in its own way: every one ends with the
// record to retry, the download's warning and error metric, and no file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "demo_host.h"
#include "host/curl_transport.h"
#include "host/http_fault_server.h"
#include "host/http_faults.h"
#include "host/plugin_host.h"
#include "support/temp_folder.h"
#include "zorv-host/game_server.h"
#include "zorv-host/workspace.h"

namespace Zorv::Host {
namespace {

namespace fs = std::filesystem;

// Every fault must end in this single warning, with status 0.
constexpr char kFailed[] =
    "DownloaderSubmodule: server response ERROR, WEB trec download failed with HTTP status 0 for "
    "gameId '6001'";
// The last download metric's "step response" text, as DownloadMetricsSince joins it.
constexpr char kFailedMetric[] =
    "trec-download-error Downloader server response ERROR, WEB trec download failed with HTTP "
    "status 0";

// The whole file read as binary; a file that cannot be opened gives "".
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Members are built in declaration order and destroyed in reverse. The workspace needs the
// temporary folder, the host holds a pointer to `curl`, and the server uses the host, so
// reordering them breaks construction or teardown. The 500 ms stall timeout ends a stalled
// transfer quickly.
class DownloadFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartDemoHost(workspace, host)); }

  // Game 6001 downloaded from `url`; answers its state afterwards.
  std::string DownloadFrom(const std::string& url) {
    // The rule points game 6001's download at `url`; SetRule returns "" when it takes.
    BindingProperty rule;
    rule.field("url") = url;
    EXPECT_EQ(server.SetRule(6001, rule), "");
    EndpointCall call;
    call.method = HOST_METHOD_POST;
    call.url = "/pex-replays/v1/trecs/6001/download";
    call.contentType = "application/json";
    call.body = R"({"componentType":"test"})";
    call.hasBody = true;
    EXPECT_TRUE(host.CallModule(call).ok);
    // Runs the queued work, so the download has finished before the state is read.
    host.RunPending();
    const EndpointAnswer answer = host.CallModule(HOST_METHOD_GET, "/pex-replays/v1/metadata/6001");
    return std::string(answer.value.find("state").asString());
  }
  // Only log lines at level 1 from index `from` on; callers pass the log size taken before the
  // download.
  std::vector<std::string> WarningsSince(size_t from) const {
    std::vector<std::string> lines;
    for (size_t i = from; i < host.Logs().size(); ++i)
      if (host.Logs()[i].level == 1) lines.push_back(host.Logs()[i].message);
    return lines;
  }
  // "step response" of each download metric since call `from`.
  std::vector<std::string> DownloadMetricsSince(size_t from) {
    std::vector<std::string> steps;
    for (size_t i = from; i < host.Resources().Calls().size(); ++i) {
      const CallRequest& call = host.Resources().Calls()[i];
      if (call.url != "/telemetry/v1/events/tnk-be-pex-replays.downloadingReplay") continue;
      const BindingProperty& fields = call.arguments.at(0);
      steps.push_back(std::string(fields.find("step").asString()) + " " +
                      std::string(fields.find("response").asString()));
    }
    return steps;
  }
  // The file names in the replay folder, compared before and after each download to show that no
  // file, whole or partial, was left.
  std::set<std::string> ReplayFolder() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(workspace.ReplayFolder()))
      names.insert(entry.path().filename().string());
    return names;
  }

  Testing::TempFolder temp{"download_faults"};
  Workspace workspace{temp.path() + "/ws"};
  CurlHttpTransport curl{{.stallTimeout = std::chrono::milliseconds(500)}};
  PluginHost host{{.transport = &curl}};
  GameServer server{host, workspace.ServerFolder(), [](const std::string&) { return ""; }};
};

TEST_F(DownloadFaultsTest, EveryBrokenTransferEndsInRetryWithNoFile) {
  const std::string bytes = ReadAll(workspace.ServerFolder() + "/NA1-6001.trec");
  // The real replay's bytes are the body the fault server is built around.
  ASSERT_GT(bytes.size(), 1000u);
  const std::set<std::string> before = ReplayFolder();
  // Without this, the "no file" check could not tell a new file from an old one.
  ASSERT_EQ(before.count("NA1-6001.trec"), 0u);

  for (const Testing::HttpFault& fault : Testing::HttpFaults(bytes)) {
    SCOPED_TRACE(fault.name);
    Testing::HttpFaultServer web(fault.script);
    // Log and call counts are taken before each download, so the checks see only that download's
    // output.
    const size_t logs = host.Logs().size();
    const size_t calls = host.Resources().Calls().size();
    EXPECT_EQ(DownloadFrom(web.Url("/NA1-6001.trec")), "retryDownload");
    // Exactly one request per fault: neither the transport nor the plug-in repeats the transfer.
    EXPECT_EQ(web.Requests(), 1);
    EXPECT_EQ(WarningsSince(logs), std::vector<std::string>{kFailed});
    const std::vector<std::string> metrics = DownloadMetricsSince(calls);
    ASSERT_FALSE(metrics.empty());
    EXPECT_EQ(metrics.back(), kFailedMetric);
    EXPECT_EQ(ReplayFolder(), before);
  }

  // The same road with a server that keeps its word brings the file.
  Testing::HttpFaultServer web(
      {{{Testing::OkHead("Content-Length: " + std::to_string(bytes.size()) + "\r\n") + bytes}}});
  EXPECT_EQ(DownloadFrom(web.Url("/NA1-6001.trec")), "watch");
  EXPECT_TRUE(ReadAll(workspace.ReplayFolder() + "/NA1-6001.trec") == bytes);
}

}  // namespace
}  // namespace Zorv::Host
