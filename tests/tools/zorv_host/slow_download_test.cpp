// The simulated server's slow file route: PacedFile alone, the rule that
// turns it on, and a real download of the plug-in through zorv-host's front
// and the real HTTP transport, followed on the event stream and the
// transfers route while it moves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "binding/json_reader.h"
#include "binding/json_writer.h"
#include "demo_host.h"
#include "host/clock.h"
#include "host/curl_transport.h"
#include "host/plugin_host.h"
#include "raw_client.h"
#include "support/temp_folder.h"
#include "zorv-host/game_server.h"
#include "zorv-host/http_front.h"
#include "zorv-host/paced_file.h"
#include "zorv-host/transfer_board.h"
#include "zorv-host/workspace.h"

namespace Zorv::Host {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Set as the front's token in SetUp and sent as the bearer in every Request.
constexpr char kToken[] = "0123456789abcdef";

// A file that cannot be opened reads as the empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- PacedFile ----------------------------------------------------------------------------------

class PacedFileTest : public ::testing::Test {
 protected:
  // Each call rewrites the same ten-byte file and serves [offset, offset+length) at `rate` bytes a
  // second. Scheduled wake-ups are only recorded in `wakes`, so the test fires them by hand. The
  // more and drop notices are counted.
  std::shared_ptr<PacedFile> Make(uint64_t offset, uint64_t length, uint64_t rate) {
    const std::string path = temp.path() + "/file";
    std::ofstream(path, std::ios::binary) << "0123456789";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto source = PacedFile::Make(fd, offset, length, rate,
                                  [this](nanoseconds delay, std::function<void()> work) {
                                    wakes.push_back({delay, std::move(work)});
                                  });
    source->SetNotify({.more = [this] { ++more; }, .drop = [this] { ++drops; }});
    return source;
  }
  // Offers `room` bytes and trims the buffer to what Take wrote.
  std::string Take(PacedFile& source, size_t room = 64) {
    std::string out(room, '\0');
    out.resize(source.Take(out.data(), room));
    return out;
  }

  // One wake-up that the source asked for: its delay and the work to run when it comes.
  struct Wake {
    nanoseconds delay;
    std::function<void()> work;
  };
  Testing::TempFolder temp{"paced_file"};
  std::vector<Wake> wakes;
  int more = 0;
  int drops = 0;
};

TEST_F(PacedFileTest, ABurstGoesAtOnceThenOneWakeUpWaitsForTheNextBytes) {
  // Offset 2, length 6: the bytes "234567".
  auto source = Make(2, 6, 1);  // one byte a second
  EXPECT_EQ(source->Length(), std::optional<uint64_t>(6));
  // At one byte a second the burst is a single byte; the next ones must wait.
  EXPECT_EQ(Take(*source), "2");
  EXPECT_EQ(Take(*source), "");
  EXPECT_EQ(Take(*source), "");
  ASSERT_EQ(wakes.size(), 1u);  // one pending at a time
  // The delay aims at the next byte, about a second away.
  EXPECT_GT(wakes[0].delay, milliseconds(500));
  EXPECT_LE(wakes[0].delay, milliseconds(1001));
  EXPECT_FALSE(source->Ended());
  // Running the work tells the connection there may be more, through the more notice.
  wakes[0].work();
  EXPECT_EQ(more, 1);
  // Taking early schedules a new wake-up, the second in `wakes`.
  EXPECT_EQ(Take(*source), "");  // a second has not passed
  EXPECT_EQ(wakes.size(), 2u);

  // A wake-up after the connection went finds nothing to wake.
  source.reset();
  // `more` staying at 1 shows that the work did not notify once the last shared_ptr was dropped.
  wakes[1].work();
  EXPECT_EQ(more, 1);
}

TEST_F(PacedFileTest, AFastRateSendsTheRangeAndAShortFileCutsTheAnswer) {
  // Range 3..8 at the top rate: no wait, so no wake-up is scheduled.
  auto whole = Make(3, 6, GameServer::kMaxBytesPerSecond);
  EXPECT_EQ(Take(*whole, 4), "3456");
  EXPECT_EQ(Take(*whole, 4), "78");
  EXPECT_TRUE(whole->Ended());
  EXPECT_FALSE(whole->Failed());
  EXPECT_EQ(drops, 0);

  // The file holds two bytes past 8, not the six announced.
  auto cut = Make(8, 6, GameServer::kMaxBytesPerSecond);
  EXPECT_EQ(Take(*cut), "89");
  EXPECT_EQ(Take(*cut), "");
  EXPECT_TRUE(cut->Ended());
  // Ended early: Failed is set and drop is notified once, so the answer is cut off rather than
  // shown as complete.
  EXPECT_TRUE(cut->Failed());
  EXPECT_EQ(drops, 1);
  EXPECT_TRUE(wakes.empty());
}

// ---- The rule -----------------------------------------------------------------------------------

TEST(SlowFileRuleTest, ARateIsCheckedListedAndAppliedToTheGamesFile) {
  PluginHost host;
  Testing::TempFolder temp{"slow_file_rule"};
  GameServer server(host, temp.path(), [](const std::string& name) { return name; });
  for (const char* bad :
       {R"({"bytesPerSecond": 0})", R"({"bytesPerSecond": -1})", R"({"bytesPerSecond": 1.5})",
        R"({"bytesPerSecond": "10"})", R"({"bytesPerSecond": 1073741825})"}) {
    // Zero, negative, fractional, string and 2^30+1 all get the same answer; 1073741824 is the top
    // allowed.
    EXPECT_EQ(server.SetRule(6001, bad),
              "rule for game 6001: \"bytesPerSecond\" must be a whole number of bytes from 1 to "
              "1073741824")
        << bad;
  }
  // An unknown key is refused with an answer that names bytesPerSecond.
  EXPECT_NE(server.SetRule(6001, R"({"rate": 1})").find("bytesPerSecond)"), std::string::npos);
  ASSERT_EQ(server.SetRule(6001, R"({"bytesPerSecond": 1073741824, "delayMs": 5})"), "");
  // Rules are keyed by the game id as text.
  EXPECT_EQ(ToJsonText(server.Rules()), R"({"6001":{"bytesPerSecond":1073741824,"delayMs":5}})");
  // The rate applies to "<prefix>-6001.trec" whatever the prefix.
  EXPECT_EQ(server.FileRate("NA1-6001.trec"), std::optional<uint64_t>(1073741824));
  EXPECT_EQ(server.FileRate("EUW1-6001.trec"), std::optional<uint64_t>(1073741824));
  // Another game, a suffix after .trec, no prefix or extra characters around the id: none matches.
  for (const char* other : {"NA1-6002.trec", "NA1-6001.trec.part", "6001.trec", "NA1-06001x.trec"})
    EXPECT_EQ(server.FileRate(other), std::nullopt) << other;
  // A new rule replaces the old one whole, so leaving out bytesPerSecond removes the pace.
  ASSERT_EQ(server.SetRule(6001, R"({"delayMs": 5})"), "");
  EXPECT_EQ(server.FileRate("NA1-6001.trec"), std::nullopt);
}

// ---- A real download ----------------------------------------------------------------------------

// The messages of a server-sent event stream read from a raw connection,
// chunked framing taken off. Every read is bounded by the socket's patience.
class EventReader {
 public:
  explicit EventReader(int fd) : fd_(fd) {}
  // Reads up to the greeting: the client has joined the stream then.
  bool Joined() {
    // The first blank-line-ended block is the greeting; it is dropped.
    while (body_.find("\n\n") == std::string::npos)
      if (!Fill()) return false;
    body_.erase(0, body_.find("\n\n") + 2);
    return true;
  }
  // The next message's JSON; nothing when the stream ended or stalled.
  std::optional<BindingProperty> Next() {
    for (;;) {
      const size_t end = body_.find("\n\n");
      if (end != std::string::npos) {
        const std::string block = body_.substr(0, end);
        body_.erase(0, end + 2);
        // Blocks that do not start with "data: " are skipped; the rest is parsed as one JSON
        // message.
        if (!block.starts_with("data: ")) continue;  // a comment
        BindingResult parsed = FromJsonText(block.substr(6));
        EXPECT_TRUE(parsed.success) << block;
        return std::move(parsed.value);
      }
      // No whole block is buffered yet, so the next chunk is decoded first.
      if (!Fill()) return std::nullopt;
    }
  }

 private:
  // Moves the next chunk's bytes into body_.
  bool Fill() {
    // HTTP headers come only once, before the first chunk, and are cut off here.
    if (!headersRead_) {
      if (!ReadUntil("\r\n\r\n")) return false;
      headersRead_ = true;
      raw_.erase(0, raw_.find("\r\n\r\n") + 4);
    }
    if (!ReadUntil("\r\n")) return false;
    // The chunk size is hex at the head of raw_. For example, "1a\r\n" followed by 26 bytes and
    // "\r\n" gives size 26 and start 4, and 32 bytes are erased.
    const size_t size = std::strtoul(raw_.c_str(), nullptr, 16);
    const size_t start = raw_.find("\r\n") + 2;
    while (raw_.size() < start + size + 2)
      if (!ReadMore()) return false;
    body_.append(raw_, start, size);
    raw_.erase(0, start + size + 2);
    // A zero-size chunk ends the chunked body, so Fill reports the stream as over.
    return size != 0;
  }
  bool ReadUntil(const char* mark) {
    while (raw_.find(mark) == std::string::npos)
      if (!ReadMore()) return false;
    return true;
  }
  bool ReadMore() {
    char chunk[4096];
    // Bounded by the socket's SO_RCVTIMEO set in Connect; a timeout, close or error all end the
    // reader.
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    raw_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  // Undecoded socket bytes wait in raw_; decoded event text waits in body_.
  bool headersRead_ = false;
  std::string raw_;
  std::string body_;
};

class SlowDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port. port is read back for the GameServer's file URLs,
    // which point at this same front.
    ASSERT_NO_FATAL_FAILURE(StartDemoHost(workspace, host));
    board.Attach(host);
    front.emplace(host, server,
                  HttpFront::Config{.auth = true, .token = kToken, .transfers = &board});
    ASSERT_EQ(front->Start(0), "");
    port = front->Port();
  }
  // Runs `client` on a thread of its own while this thread is the host thread.
  void WithClient(const std::function<void()>& client) {
    // The host loop runs on this thread until the client is done. The Wake makes WaitForWork
    // return so that `done` is seen. A failed ASSERT inside `client` only returns from it, so
    // `done` is still set.
    std::atomic<bool> done{false};
    std::thread thread([&] {
      client();
      done = true;
      host.Work().Wake();
    });
    while (!done) {
      host.RunPending();
      host.WaitForWork();
    }
    thread.join();
  }
  std::string Request(const std::string& method, const std::string& path,
                      const std::string& body = "") const {
    // Content-Length is always sent, 0 for a GET; Content-Type only goes with a body.
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAuthorization: Bearer " + kToken + "\r\n" +
           (body.empty() ? "" : "Content-Type: application/json\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  Testing::TempFolder temp{"slow_download"};
  Workspace workspace{temp.path() + "/ws"};
  TransferBoard board;  // outlives the transport and the host
  // Progress of each transfer goes to the board's observer, which feeds the event stream and the
  // transfers route.
  CurlHttpTransport curl{[this] {
    CurlHttpTransport::Options options;
    options.progress = board.Observer();
    return options;
  }()};
  SteadyClock clock;
  PluginHost host{{.clock = &clock, .transport = &curl}};
  uint16_t port = 0;
  // Reads `port` each time a URL is made, so the value set in SetUp is used even though the server
  // is built first.
  GameServer server{host, workspace.ServerFolder(), [this](const std::string& name) {
                      return "http://127.0.0.1:" + std::to_string(port) +
                             "/zorv-host/v1/server/files/" + name;
                    }};
  std::optional<HttpFront> front;  // last: stopped before the host goes
};

TEST_F(SlowDownloadTest, ASlowDownloadIsToldAsItMovesAndListedWhileItRuns) {
  const std::string file = workspace.ServerFolder() + "/NA1-6001.trec";
  const uint64_t size = std::filesystem::file_size(file);
  // About 1.3 s for the demo's file.
  const uint64_t rate = 48 * 1024;
  ASSERT_EQ(server.SetRule(6001, "{\"bytesPerSecond\": " + std::to_string(rate) + "}"), "");

  std::vector<BindingProperty> updates;
  std::optional<BindingProperty> listed;
  std::chrono::steady_clock::duration took{};
  WithClient([&] {
    const int stream = Testing::Connect(port);
    const int calls = Testing::Connect(port);
    // Joining the stream before the POST keeps the first transfer update from being missed.
    ASSERT_TRUE(Testing::SendAll(stream, Request("GET", "/events")));
    EventReader events(stream);
    ASSERT_TRUE(events.Joined());
    const std::string answer = Testing::Exchange(
        calls, Request("POST", "/pex-replays/v1/trecs/6001/download", R"({"componentType":"t"})"));
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 204")) << answer;
    std::optional<std::chrono::steady_clock::time_point> started;
    // The transfer's last report reaches the host thread from the transport's
    // thread, so it may come before or after the plug-in's watch: wait for both.
    bool watch = false;
    bool ended = false;
    // Stops only once both the watch state and the end of the transfer are seen.
    while (!watch || !ended) {
      std::optional<BindingProperty> message = events.Next();
      ASSERT_TRUE(message) << "the stream ended before the replay could be watched";
      watch = watch || (message->find("uri").asString() == "/pex-replays/v1/metadata/6001" &&
                        message->find("data").find("state").asString() == "watch");
      if (message->find("name").asString() != TransferBoard::kEventName) continue;
      EXPECT_EQ(message->find("eventType").asString(), "Update");
      const BindingProperty& data = message->find("data");
      // `took` runs from the first transfer update to the first one that is no longer running.
      if (!started) started = std::chrono::steady_clock::now();
      if (data.find("state").asString() != "running") {
        took = std::chrono::steady_clock::now() - *started;
        ended = true;
      }
      // Lists transfers once, mid-flight, on the calls connection, and parses the body after the
      // headers.
      if (!listed && data.find("received").asUnsigned() > 0 &&
          data.find("state").asString() == "running") {
        const std::string list =
            Testing::Exchange(calls, Request("GET", "/zorv-host/v1/transfers"));
        BindingResult parsed = FromJsonText(list.substr(list.find("\r\n\r\n") + 4));
        ASSERT_TRUE(parsed.success) << list;
        listed = std::move(parsed.value);
      }
      updates.push_back(data);
    }
    ::close(stream);
    ::close(calls);
  });

  ASSERT_GE(updates.size(), 2u);
  const BindingProperty& first = updates.front();
  const BindingProperty& last = updates.back();
  for (const BindingProperty& data : updates) {
    EXPECT_EQ(data.find("id").asUnsigned(), first.find("id").asUnsigned());
    EXPECT_EQ(data.find("file").asString(), "NA1-6001.trec");
    EXPECT_EQ(data.find("gameId").asUnsigned(), 6001u);
    EXPECT_TRUE(data.find("url").asString().ends_with("/zorv-host/v1/server/files/NA1-6001.trec"));
  }
  EXPECT_EQ(first.find("received").asUnsigned(), 0u);
  // The total is unknown until the answer's length arrives.
  EXPECT_TRUE(first.find("total").isEmpty());
  EXPECT_EQ(last.find("state").asString(), "done");
  EXPECT_EQ(last.find("received").asUnsigned(), size);
  EXPECT_EQ(last.find("total").asUnsigned(), size);
  // Several values on the way, in order, each with the total.
  std::vector<uint64_t> between;
  // Middle updates carry the total and a received count that never goes down; at least three must
  // fall strictly between 0 and size.
  for (size_t i = 1; i + 1 < updates.size(); ++i) {
    EXPECT_EQ(updates[i].find("state").asString(), "running");
    EXPECT_EQ(updates[i].find("total").asUnsigned(), size);
    const uint64_t received = updates[i].find("received").asUnsigned();
    EXPECT_GE(received, updates[i - 1].find("received").asUnsigned());
    if (received > 0 && received < size) between.push_back(received);
  }
  EXPECT_GE(between.size(), 3u);
  // The rule held the pace: no faster than the rate allows (a burst aside).
  EXPECT_GE(took, std::chrono::duration<double>(static_cast<double>(size - rate / 10) / rate) -
                      milliseconds(150));

  ASSERT_TRUE(listed);
  // Only the one transfer, caught while still partial.
  ASSERT_EQ(listed->size(), 1u);
  const BindingProperty& entry = listed->element(0);
  EXPECT_EQ(entry.find("id").asUnsigned(), first.find("id").asUnsigned());
  EXPECT_EQ(entry.find("state").asString(), "running");
  EXPECT_GT(entry.find("received").asUnsigned(), 0u);
  EXPECT_LT(entry.find("received").asUnsigned(), size);

  // The paced download still delivers the file whole.
  EXPECT_TRUE(ReadAll(workspace.ReplayFolder() + "/NA1-6001.trec") == ReadAll(file));
}

}  // namespace
}  // namespace Zorv::Host
