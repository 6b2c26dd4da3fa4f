// The fixture of the fault tests: the road fixture's plug-in, with every
// game's replay served by the game server and the web, verbs for a download
// and a scan, and what the plug-in did since a mark, read back by sequence
// number (a walk of many downloads outgrows the host's records).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "binding/json_reader.h"
#include "e2e/replays_road_fixture.h"
#include "support/folder_files.h"

namespace Zorv::Host::FaultTesting {

using namespace RoadTesting;

// A replay of about 40 KiB: written in three pieces, and with its metadata
// block past the first 32 KiB, so reading the block takes a second read.
// `bodySize` bytes of game data follow the block.
inline std::string ReplayBytes(uint64_t bodySize = 8192) {
  TrecImage image;
  image.metadata = MetadataJson({1800000, kGameVersion, 30, 15});
  image.metadataOffset = 32 << 10;
  image.bodySize = bodySize;
  return TrecBytes(image);
}

using Zorv::Testing::Listing;
using Zorv::Testing::ReadFile;
using Zorv::Testing::WriteFile;

class FileFaultsTest : public ReplaysRoadTest {
 protected:
  // Where the host's records stand: what came before is not read back.
  struct Mark {
    uint64_t logs = 0;
    uint64_t calls = 0;
  };

  void SetUp() override {
    ReplaysRoadTest::SetUp();
    if (HasFatalFailure()) return;
    host.ServiceProxy().Script(
        "replays.retrieval", "getMultipleMetadata", [](const ServiceProxyRequest& request) {
          const uint64_t gameId =
              FromJsonText(request.payload).value.find("gameIds").element(0).asUnsigned();
          return ServiceAnswer::Payload(
              R"({"metadataResponses":[{"gameId":)" + std::to_string(gameId) +
              R"(,"status":"OK","metadata":{"gameVersion":"10.5.1.2"}}]})");
        });
    host.ServiceProxy().Script(
        "replays.retrieval", "getDownloadUrl", [](const ServiceProxyRequest& request) {
          const uint64_t gameId = FromJsonText(request.payload).value.find("gameId").asUnsigned();
          return ServiceAnswer::Payload(R"({"url":)" + Quoted(UrlOf(gameId)) + "}");
        });
  }

  static std::string UrlOf(uint64_t gameId) {
    return "https://cdn.example/replays/NA1-" + std::to_string(gameId) + ".trec";
  }
  std::string FileOf(uint64_t gameId) const {
    return replays + "/NA1-" + std::to_string(gameId) + ".trec";
  }
  // The web answers the address of `gameId` with `bytes` from now on.
  void Serve(uint64_t gameId, const std::string& bytes) {
    host.FakeTransport()->Answer("GET", UrlOf(gameId), HttpResponse::Answer(200, bytes));
  }
  // The user asks for the download of `gameId`; the work it causes runs.
  void Download(uint64_t gameId) {
    ASSERT_TRUE(Post(host, "/pex-replays/v1/trecs/" + std::to_string(gameId) + "/download",
                     R"({"componentType":"eog"})")
                    .ok);
    host.RunPending();
  }
  void Scan() {
    ASSERT_TRUE(Post(host, "/pex-replays/v1/trecs/scan", "").ok);
    host.RunPending();
  }

  Mark Now() { return Mark{host.Logs().NextSequence(), host.Resources().Calls().NextSequence()}; }
  // The WARN lines logged since `mark`.
  std::vector<std::string> WarningsSince(const Mark& mark) const {
    std::vector<std::string> lines;
    const auto& logs = host.Logs();
    for (uint64_t i = std::max(mark.logs, logs.FirstSequence()); i < logs.NextSequence(); ++i) {
      const LogEntry& entry = logs[i - logs.FirstSequence()];
      if (entry.level == 1) lines.push_back(entry.message);
    }
    return lines;
  }
  // The last metric step of the downloading journey since `mark`, with its
  // response or trecSize as the road fixture's Metrics writes them.
  std::string LastDownloadMetricSince(const Mark& mark) {
    std::string step;
    const auto& calls = host.Resources().Calls();
    for (uint64_t i = std::max(mark.calls, calls.FirstSequence()); i < calls.NextSequence(); ++i) {
      const CallRequest& call = calls[i - calls.FirstSequence()];
      if (call.url != "/telemetry/v1/events/tnk-be-pex-replays.downloadingReplay") continue;
      const BindingProperty& fields = call.arguments.at(0);
      step = fields.find("step").asString();
      if (!fields.find("response").isEmpty()) {
        step += " ";
        step += fields.find("response").asString();
      }
      if (!fields.find("trecSize").isEmpty()) {
        step += " trecSize=";
        step += fields.find("trecSize").asString();
      }
    }
    return step;
  }
};

}  // namespace Zorv::Host::FaultTesting
