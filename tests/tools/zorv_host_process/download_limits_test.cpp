// zorv-host's limits on the plug-in's downloads, set on its command line and
// met by real downloads: a body past the cap and a server gone silent.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "binding/json_reader.h"
#include "host/http_fault_server.h"
#include "support/temp_folder.h"
#include "tools/zorv_host_process/zorv_host_process.h"

namespace Zorv::Host::Testing {
namespace {

TEST(ZorvHostDownloadLimitsTest, TheStallLimitAndBodyCapComeFromTheCommandLine) {
  Zorv::Testing::TempFolder temp{"zorv_host_limits"};
  // The demo's replays are 64 KiB and more; the defaults are 30 s and 1 GiB.
  ZorvHostProcess process(temp.path() + "/ws",
                          {"--download-stall-timeout", "1", "--max-download-bytes", "1000"});
  ASSERT_TRUE(process.Started()) << process.Output();
  const auto client = process.Client();
  const auto stateOf = [&](int gameId) {
    const auto result = client->Get(("/pex-replays/v1/metadata/" + std::to_string(gameId)).c_str());
    const BindingResult parsed = FromJsonText(result ? result->body : "");
    return std::string(parsed.value.find("state").asString());
  };

  // Within the cap, but silent after its first bytes.
  Zorv::Testing::HttpFaultServer silent(
      {{{Zorv::Testing::OkHead("Content-Length: 500\r\n") + "ZORV"}}, true});
  const std::string rule = R"({"url": ")" + silent.Url("/NA1-6003.trec") + R"("})";
  ASSERT_TRUE(client->Put("/zorv-host/v1/server/rules/6003", rule, "application/json"));
  const auto start = std::chrono::steady_clock::now();
  for (const char* gameId : {"6001", "6003"}) {
    const std::string path = std::string("/pex-replays/v1/trecs/") + gameId + "/download";
    ASSERT_TRUE(client->Post(path.c_str(), R"({"componentType":"test"})", "application/json"));
  }
  EXPECT_TRUE(Eventually([&] {
    return stateOf(6001) == "retryDownload" && stateOf(6003) == "retryDownload";
  })) << stateOf(6001)
      << " " << stateOf(6003);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(silent.Played(), 1);
  const std::string replays = process.Workspace() + "/Documents/Vellmoor/Replays/";
  EXPECT_FALSE(std::filesystem::exists(replays + "NA1-6001.trec"));
  EXPECT_FALSE(std::filesystem::exists(replays + "NA1-6003.trec"));
  // The plug-in's lines say "HTTP status 0"; zorv-host's own say why.
  const std::string output = process.Output();
  EXPECT_NE(output.find("/NA1-6001.trec failed: the response body is larger than 1000 bytes"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find(silent.Url("/NA1-6003.trec") +
                        " failed: the transfer stalled: nothing came for 1000 ms"),
            std::string::npos)
      << output;
}

}  // namespace
}  // namespace Zorv::Host::Testing
