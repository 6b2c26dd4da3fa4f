// TransferBoard on the host's virtual time: transport reports in, entries and
// messages out, and ended transfers going after their keep time.
#include "zorv-host/transfer_board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "binding/json_writer.h"
#include "host/plugin_host.h"

namespace Zorv::Host {
namespace {

using std::chrono::milliseconds;
using Phase = TransferProgress::Phase;

// Only the last path segment matters to the board: NA1-6001.trec gives the file "NA1-6001.trec"
// and the gameId 6001 seen in the expected entries below.
constexpr char kUrl[] = "http://127.0.0.1:1/zorv-host/v1/server/files/NA1-6001.trec";

// The fixture attaches one board to a PluginHost, whose clock moves only through Advance. It
// records every message the board publishes, as JSON text and in order, so a test can check both
// what was sent and how many times.
class TransferBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board.Attach(host);
    // Each published BindingProperty is turned into JSON text at once, so later changes to the
    // board cannot alter what a test compares.
    board.SetPublisher(
        [this](const BindingProperty& message) { messages.push_back(ToJsonText(message)); });
  }

  // One transport report, carried over to the host thread.
  void Report(uint64_t id, Phase phase, uint64_t received = 0, int64_t total = -1,
              milliseconds elapsed = milliseconds(0), int32_t resultCode = 0, int32_t status = 200,
              const std::string& url = kUrl) {
    TransferProgress progress;
    progress.id = id;
    progress.url = url;
    progress.phase = phase;
    progress.received = received;
    progress.total = total;
    progress.elapsed = elapsed;
    progress.resultCode = resultCode;
    progress.status = status;
    // The observer only hands the report to the host. RunPending then runs the queued work, so the
    // board and the messages have changed by the time Report returns.
    observer(progress);
    host.RunPending();
  }
  // The board's whole list as JSON text, compared as a string so that field order and nulls are
  // checked too.
  std::string Listed() const { return ToJsonText(board.List()); }

  PluginHost host;
  TransferBoard board;
  // This observer is made before SetUp attaches the board, yet the reports sent through it still
  // reach the host. Attaching after taking the observer is therefore enough.
  std::function<void(const TransferProgress&)> observer = board.Observer();
  std::vector<std::string> messages;
};

TEST_F(TransferBoardTest, ATransferIsUpdatedAsItGoesThenDeletedAfterItsKeepTime) {
  // Each of these four reports publishes one Update, which is why four messages are asserted
  // below.
  Report(1, Phase::Started);
  Report(1, Phase::Receiving, 1000, 4000, milliseconds(500));
  Report(1, Phase::Receiving, 3000, 4000, milliseconds(1000));
  Report(1, Phase::Ended, 4000, 4000, milliseconds(2000));
  // The final entry: 4000 bytes over the full 2000 ms gives 4000 / 2.0 = 2000 bytes per second.
  const std::string entry =
      R"({"bytesPerSecond":2000,"file":"NA1-6001.trec","gameId":6001,"id":1,"received":4000,)"
      R"("state":"done","total":4000,"url":")" +
      std::string(kUrl) + R"("})";
  const auto message = [](const char* type, const std::string& data) {
    return R"({"data":)" + data + R"(,"eventType":")" + type +
           R"(","name":"zorv-host/transfer","uri":"/zorv-host/v1/transfers/1"})";
  };
  // The started entry has a rate of 0 and a null total, because the default total of -1 means the
  // size is unknown.
  const std::string started =
      R"({"bytesPerSecond":0,"file":"NA1-6001.trec","gameId":6001,"id":1,"received":0,)"
      R"("state":"running","total":null,"url":")" +
      std::string(kUrl) + R"("})";
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], message("Update", started));
  // At 0.5 s no earlier report is a second old, so the rate runs from the start: 1000 bytes / 0.5
  // s = 2000.
  EXPECT_NE(messages[1].find(R"("bytesPerSecond":2000,)"), std::string::npos) << messages[1];
  EXPECT_NE(messages[1].find(R"("received":1000,"state":"running","total":4000,)"),
            std::string::npos)
      << messages[1];
  // At 1.0 s the start report is exactly a second old: 3000 bytes / 1.0 s = 3000.
  EXPECT_NE(messages[2].find(R"("bytesPerSecond":3000,)"), std::string::npos) << messages[2];
  // Once ended, the rate is over the whole transfer.
  EXPECT_EQ(messages[3], message("Update", entry));
  EXPECT_EQ(Listed(), "[" + entry + "]");
  EXPECT_EQ(ToJsonText(*board.Find(1)), entry);

  // 100 ms before the keep time runs out, nothing new is published and the entry is still listed.
  host.Advance(TransferBoard::kKeepEnded - milliseconds(100));
  EXPECT_EQ(messages.size(), 4u);
  EXPECT_EQ(Listed(), "[" + entry + "]");
  // Another 200 ms crosses the keep time. The Delete message then carries the entry as it last
  // was.
  host.Advance(milliseconds(200));
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[4], message("Delete", entry));
  EXPECT_EQ(Listed(), "[]");
  EXPECT_FALSE(board.Find(1));
}

TEST_F(TransferBoardTest, FileAndGameComeFromTheUrlsLastSegment) {
  struct Case {
    const char* url;
    const char* file;  // JSON
    const char* gameId;
  };
  // The query and fragment are ignored, and percent escapes are decoded only within the last
  // segment. The game id is the run of digits between the last hyphen and ".trec". A missing
  // hyphen or missing digits, a non-digit, another extension, or 2^64 (one past the 64-bit range)
  // all give null. A URL with no last segment gives null for the file as well.
  const Case cases[] = {
      {"http://h:1/files/EUW1-42.trec?name=x/KR-1.trec#y", R"("EUW1-42.trec")", "42"},
      {"http://h/x%2Fy/N%41-9.trec", R"("NA-9.trec")", "9"},
      {"https://h/a/b-c-77.trec", R"("b-c-77.trec")", "77"},
      {"http://h/6001.trec", R"("6001.trec")", "null"},
      {"http://h/NA1-.trec", R"("NA1-.trec")", "null"},
      {"http://h/NA1-60x1.trec", R"("NA1-60x1.trec")", "null"},
      {"http://h/NA1-6001.rofl", R"("NA1-6001.rofl")", "null"},
      {"http://h/NA1-18446744073709551616.trec", R"("NA1-18446744073709551616.trec")", "null"},
      {"http://h/files/", "null", "null"},
      {"http://h", "null", "null"},
      {"http://h?a=/b.trec", "null", "null"},
      {"", "null", "null"},
  };
  uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Each case gets a fresh id so its entry stands alone. The status is 0 because only file and
    // gameId are checked here.
    Report(++id, Phase::Started, 0, -1, milliseconds(0), 0, 0, c.url);
    const std::string data = ToJsonText(*board.Find(id));
    // The trailing comma anchors the whole value, so "9" cannot pass by matching the start of a
    // longer number.
    EXPECT_NE(data.find(std::string(R"("file":)") + c.file + ","), std::string::npos) << data;
    EXPECT_NE(data.find(std::string(R"("gameId":)") + c.gameId + ","), std::string::npos) << data;
  }
}

TEST_F(TransferBoardTest, TheRateWhileRunningIsOverAboutTheLastSecond) {
  Report(1, Phase::Started);
  Report(1, Phase::Receiving, 1000, -1, milliseconds(500));
  Report(1, Phase::Receiving, 2000, -1, milliseconds(1000));
  Report(1, Phase::Receiving, 2600, -1, milliseconds(1600));
  Report(1, Phase::Receiving, 8600, -1, milliseconds(2200));
  // From the report at 1.0 s, the latest at least a second old: 6600 bytes in 1.2 s.
  EXPECT_NE(messages.back().find(R"("bytesPerSecond":5500,)"), std::string::npos)
      << messages.back();
  // With every total at -1, the total stays null while running.
  EXPECT_NE(messages.back().find(R"("total":null,)"), std::string::npos) << messages.back();
}

TEST_F(TransferBoardTest, OnlyACompletedTwoHundredIsDone) {
  struct Case {
    int32_t resultCode;
    int32_t status;
    const char* state;
  };
  // A 206 counts as done just like 200. Any nonzero resultCode fails, even with a 200 status, and
  // so does a 404 or 500 with resultCode 0.
  const Case cases[] = {{0, 200, "done"},   {0, 206, "done"},  {0, 404, "failed"},
                        {0, 500, "failed"}, {18, 0, "failed"}, {28, 200, "failed"}};
  uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.resultCode) + " " + std::to_string(c.status));
    Report(++id, Phase::Started);
    Report(id, Phase::Ended, 10, 20, milliseconds(10), c.resultCode, c.status);
    EXPECT_EQ(board.Find(id)->find("state").asString(), c.state);
  }
}

TEST_F(TransferBoardTest, StrayReportsAndEndedTransfersBeyondTheCapAreDropped) {
  // A report of a transfer the board never saw start changes nothing.
  Report(7, Phase::Receiving, 10);
  // An Ended report for an unseen id is ignored in the same way: no entry and no Delete.
  Report(7, Phase::Ended, 10);
  EXPECT_EQ(Listed(), "[]");
  EXPECT_TRUE(messages.empty());
  // Before Attach, reports go nowhere.
  TransferBoard detached;
  // Nothing is queued on the host, so RunPending finds no work.
  detached.Observer()(TransferProgress{.id = 1, .url = kUrl});
  EXPECT_EQ(host.RunPending(), 0u);
  EXPECT_EQ(ToJsonText(detached.List()), "[]");

  // One more ended transfer than the cap allows, each started and then ended.
  for (uint64_t id = 1; id <= TransferBoard::kMaxEnded + 1; ++id) {
    Report(id, Phase::Started);
    Report(id, Phase::Ended, 1, 1, milliseconds(1));
  }
  EXPECT_EQ(board.List().size(), TransferBoard::kMaxEnded);
  // The oldest ended transfer (id 1) is pushed out as soon as the cap is passed, and a Delete is
  // published for it.
  EXPECT_FALSE(board.Find(1));
  EXPECT_TRUE(board.Find(2));
  EXPECT_NE(messages.back().find(R"("eventType":"Delete")"), std::string::npos);
  EXPECT_NE(messages.back().find(R"("uri":"/zorv-host/v1/transfers/1")"), std::string::npos);
  // The first's keep time still comes: nothing goes twice.
  const size_t published = messages.size();
  // After a full keep time, each of the kMaxEnded remaining entries is deleted once. The count
  // grows by kMaxEnded, with no second Delete for id 1.
  host.Advance(TransferBoard::kKeepEnded);
  EXPECT_EQ(messages.size(), published + TransferBoard::kMaxEnded);
  EXPECT_EQ(Listed(), "[]");
}

}  // namespace
}  // namespace Zorv::Host
