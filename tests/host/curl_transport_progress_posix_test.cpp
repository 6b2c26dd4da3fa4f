// CurlHttpTransport's progress reports: what an observer hears of complete,
// broken, redirected, refused and throttled transfers.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/curl_transport.h"
#include "host/http_fault_server.h"

namespace Zorv::Host {
namespace {

using std::chrono::milliseconds;
using Testing::HttpFaultServer;
using Testing::HttpScript;
using Testing::OkHead;
using Phase = TransferProgress::Phase;

// One progress report copied out of the TransferProgress the callback gets; total is -1 when no
// length is known, as the start report and the cases without Content-Length expect.
struct Report {
  uint64_t id;
  std::string url;
  Phase phase;
  uint64_t received;
  int64_t total;
  int32_t resultCode;
  int32_t status;
};

// The reports of the transfers of one transport, all sent from the test's thread.
struct Recorder {
  std::vector<Report> reports;
  // The callback appends a copy of each report to `reports` and captures this, so the Recorder
  // must outlive the transport it configures. The 2000 ms stall timeout bounds how long a held
  // connection can last. `every` is the least gap between Receiving reports, and 0 lets each read
  // through.
  CurlHttpTransport::Options Options(milliseconds every) {
    CurlHttpTransport::Options options;
    options.stallTimeout = milliseconds(2000);
    options.progressEvery = every;
    options.progress = [this](const TransferProgress& p) {
      reports.push_back(
          {p.id, std::string(p.url), p.phase, p.received, p.total, p.resultCode, p.status});
    };
    return options;
  }
};

// Only the URL is set; every other request field keeps HttpRequest's default.
HttpRequest Get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  return request;
}

// Twelve bytes announced, sent in three pieces apart.
HttpScript ThreePieces() {
  // Each of the first two pieces is followed by a 150 ms pause, so with a zero interval the client
  // usually sees three reads: 4, 8 and 12 bytes received.
  return {{{OkHead("Content-Length: 12\r\n") + "abcd", milliseconds(150)},
           {"efgh", milliseconds(150)},
           {"ijkl"}}};
}

// One transfer's reports: a start with nothing received, reports of bytes in
// increasing order, and one end, all with the transfer's id and URL.
void ExpectWellFormed(const std::vector<Report>& reports, uint64_t id, const std::string& url) {
  // A fatal assertion here leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop the whole test.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front().phase, Phase::Started);
  EXPECT_EQ(reports.front().received, 0u);
  EXPECT_EQ(reports.front().total, -1);
  EXPECT_EQ(reports.back().phase, Phase::Ended);
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].id, id);
    EXPECT_EQ(reports[i].url, url);
    // Only the reports between the first and the last must be Receiving with strictly growing
    // counts. The end may repeat the last count, e.g. 4, 8, 12 and then an end at 12.
    if (i > 0 && i + 1 < reports.size()) {
      EXPECT_EQ(reports[i].phase, Phase::Receiving);
      EXPECT_GT(reports[i].received, reports[i - 1].received);
    }
  }
}

// One transport serves every case, each against a fresh server, so transfer ids keep counting
// across cases and the expected id is ++id even after failed transfers.
TEST(CurlTransportProgressTest, TheEndReportsWhatCameAndHowTheTransferEnded) {
  struct Case {
    std::string name;
    HttpScript script;
    uint64_t received;
    int64_t total;
    bool completed;
    int32_t status;
  };
  // "no length announced" closes after 7 bytes and still completes with total -1. "not found"
  // completes with status 404. "cut short" gets 4 of 12 announced bytes and fails with status 0.
  // "nothing came" closes before a byte.
  const std::vector<Case> cases = {
      {"complete", ThreePieces(), 12, 12, true, 200},
      {"no length announced",
       {{{OkHead("Connection: close\r\n") + "abcdefg"}}, false},
       7,
       -1,
       true,
       200},
      {"not found", {{{"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno"}}}, 2, 2, true, 404},
      {"cut short", {{{OkHead("Content-Length: 12\r\n") + "abcd"}}, false}, 4, 12, false, 0},
      {"nothing came", {{}, false}, 0, -1, false, 0},
  };
  Recorder recorder;
  CurlHttpTransport curl(recorder.Options(milliseconds(0)));
  uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so ExpectWellFormed sees one transfer's reports only.
    recorder.reports.clear();
    HttpFaultServer server(c.script);
    const std::string url = server.Url("/NA1-1.trec");
    const HttpResponse response = curl.Send(Get(url));
    ASSERT_NO_FATAL_FAILURE(ExpectWellFormed(recorder.reports, ++id, url));
    const Report& end = recorder.reports.back();
    EXPECT_EQ(end.received, c.received);
    EXPECT_EQ(end.total, c.total);
    EXPECT_EQ(end.resultCode, response.resultCode);
    // Completion is judged by the result code alone, so the 404 case counts as complete.
    EXPECT_EQ(end.resultCode == 0, c.completed);
    EXPECT_EQ(end.status, c.status);
  }
}

// A redirection's own length and body count for nothing: the total is the
// final answer's, here none.
TEST(CurlTransportProgressTest, TheFinalAnswerAfterARedirectionCounts) {
  // The target closes the connection instead of announcing a length, so its total stays -1. The
  // 302 announces 5 bytes and sends "moved", and neither may show up in the reports.
  HttpFaultServer target({{{OkHead("Connection: close\r\n") + "xyz"}}, false});
  HttpFaultServer moved({{{"HTTP/1.1 302 Found\r\nLocation: " + target.Url("/b") +
                           "\r\nContent-Length: 5\r\n\r\nmoved"}}});
  Recorder recorder;
  CurlHttpTransport curl(recorder.Options(milliseconds(0)));
  const std::string url = moved.Url("/a");
  EXPECT_EQ(curl.Send(Get(url)).body, "xyz");
  ASSERT_NO_FATAL_FAILURE(ExpectWellFormed(recorder.reports, 1, url));
  // Every report keeps -1, so the 302's Content-Length of 5 is never reported as a total.
  for (const Report& report : recorder.reports) EXPECT_EQ(report.total, -1);
  EXPECT_EQ(recorder.reports.back().received, 3u);
}

// A zero interval lets each 150 ms piece through, while a 60 s interval suppresses every Receiving
// report but not the end.
TEST(CurlTransportProgressTest, BytesAreReportedAsTheyComeAtMostOncePerInterval) {
  {
    SCOPED_TRACE("every piece");
    Recorder recorder;
    CurlHttpTransport curl(recorder.Options(milliseconds(0)));
    HttpFaultServer server(ThreePieces());
    ASSERT_EQ(curl.Send(Get(server.Url("/f"))).resultCode, 0);
    ASSERT_NO_FATAL_FAILURE(ExpectWellFormed(recorder.reports, 1, server.Url("/f")));
    // Pieces 150 ms apart are read apart, unless the machine stalls longer.
    ASSERT_GE(recorder.reports.size(), 4u);
    // The report just before the end, which already carries all 12 bytes.
    const Report& last = recorder.reports[recorder.reports.size() - 2];
    EXPECT_EQ(last.received, 12u);
    // Each middle report carries the announced 12 as its total.
    for (size_t i = 1; i + 1 < recorder.reports.size(); ++i)
      EXPECT_EQ(recorder.reports[i].total, 12);
  }
  {
    SCOPED_TRACE("an interval longer than the transfer");
    Recorder recorder;
    CurlHttpTransport curl(recorder.Options(milliseconds(60000)));
    HttpFaultServer server(ThreePieces());
    ASSERT_EQ(curl.Send(Get(server.Url("/f"))).resultCode, 0);
    // Only start and end: the end is not throttled and still carries the full 12 bytes.
    ASSERT_EQ(recorder.reports.size(), 2u);
    EXPECT_EQ(recorder.reports.back().received, 12u);
  }
}

// Every observer call throws, yet the transfer completes with the whole body. At least 3 calls
// (start, some bytes, end) shows the transport keeps reporting after a throw.
TEST(CurlTransportProgressTest, AnObserverThatThrowsChangesNothing) {
  CurlHttpTransport::Options options;
  options.progressEvery = milliseconds(0);
  int calls = 0;
  options.progress = [&calls](const TransferProgress&) {
    ++calls;
    throw std::runtime_error("observer");
  };
  CurlHttpTransport curl(options);
  HttpFaultServer server(ThreePieces());
  const HttpResponse response = curl.Send(Get(server.Url("/f")));
  EXPECT_EQ(response.resultCode, 0);
  EXPECT_EQ(response.body, "abcdefghijkl");
  EXPECT_GE(calls, 3);
}

// After Stop, Send is refused. The observer still hears exactly one start and one end, and the end
// carries the same nonzero result code as the response.
TEST(CurlTransportProgressTest, ATransferRefusedAfterStopStartsAndEnds) {
  Recorder recorder;
  CurlHttpTransport curl(recorder.Options(milliseconds(0)));
  curl.Stop();
  const HttpResponse response = curl.Send(Get("http://127.0.0.1:1/x"));
  ASSERT_EQ(recorder.reports.size(), 2u);
  EXPECT_EQ(recorder.reports[0].phase, Phase::Started);
  EXPECT_EQ(recorder.reports[1].phase, Phase::Ended);
  EXPECT_EQ(recorder.reports[1].resultCode, response.resultCode);
  EXPECT_NE(response.resultCode, 0);
}

}  // namespace
}  // namespace Zorv::Host
