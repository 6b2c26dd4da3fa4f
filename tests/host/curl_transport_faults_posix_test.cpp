// CurlHttpTransport against servers that break the transfer on purpose: cut
// bodies, stalls, lengths not kept, bodies past the cap, and a stop while
// transfers are in flight. A broken transfer never answers a body.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "host/curl_transport.h"
#include "host/http_fault_server.h"
#include "host/http_faults.h"

namespace Zorv::Host {
namespace {

using std::chrono::milliseconds;
using Testing::HttpFault;
using Testing::HttpFaultServer;
using Testing::HttpScript;
using Testing::OkHead;

HttpRequest Get(const std::string& url, const std::string& method = "GET") {
  HttpRequest request;
  request.methodText = method;
  request.url = url;
  return request;
}

milliseconds Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
}

std::string Body(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i * 7 % 26);
  return body;
}

std::string Chunked(const std::string& body, size_t chunk) {
  std::string framed;
  for (size_t at = 0; at < body.size(); at += chunk) {
    const std::string piece = body.substr(at, chunk);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    framed += size + piece + "\r\n";
  }
  return framed;
}

TEST(CurlTransportFaultsTest, EveryBrokenDownloadFailsWithItsCodeAndNoBody) {
  const std::string body = Body(20000);
  CurlHttpTransport curl({.stallTimeout = milliseconds(500)});
  for (const HttpFault& fault : Testing::HttpFaults(body)) {
    SCOPED_TRACE(fault.name);
    HttpFaultServer server(fault.script);
    const auto start = std::chrono::steady_clock::now();
    const HttpResponse response = curl.Send(Get(server.Url("/NA1-1.trec")));
    EXPECT_EQ(response.resultCode, fault.code) << response.errorText;
    EXPECT_EQ(response.status, 0);
    EXPECT_TRUE(response.body.empty());
    EXPECT_TRUE(response.headers.empty());
    EXPECT_FALSE(response.errorText.empty());
    EXPECT_EQ(server.Requests(), 1);
    if (fault.code == CURLE_OPERATION_TIMEDOUT) {
      EXPECT_GE(Since(start), milliseconds(500));
    }
  }
  // The same server, keeping its word, is a success.
  HttpFaultServer whole({{{OkHead("Content-Length: 20000\r\n") + body}}});
  const HttpResponse response = curl.Send(Get(whole.Url("/NA1-1.trec")));
  EXPECT_EQ(response.resultCode, 0) << response.errorText;
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.body == body);
}

// Only silence ends a transfer: one that trickles for longer than the stall
// limit, each pause shorter than it, comes whole.
TEST(CurlTransportFaultsTest, ASilentTransferStallsAndASlowOneGoesOn) {
  const std::string body = Body(3000);
  CurlHttpTransport curl({.stallTimeout = milliseconds(1000)});

  HttpFaultServer slow({{{OkHead("Content-Length: 3000\r\n"), milliseconds(450)},
                         {body.substr(0, 1000), milliseconds(450)},
                         {body.substr(1000, 1000), milliseconds(450)},
                         {body.substr(2000)}}});
  auto start = std::chrono::steady_clock::now();
  HttpResponse response = curl.Send(Get(slow.Url("/slow")));
  EXPECT_EQ(response.resultCode, 0) << response.errorText;
  EXPECT_TRUE(response.body == body);
  // Three pauses of 450 ms: longer in all than the stall limit (less a margin
  // for the server's timer and the rounding down to whole milliseconds).
  EXPECT_GE(Since(start), milliseconds(1200));

  HttpFaultServer silent({{{OkHead("Content-Length: 3000\r\n") + body.substr(0, 100)}}, true});
  start = std::chrono::steady_clock::now();
  response = curl.Send(Get(silent.Url("/silent")));
  const milliseconds took = Since(start);
  EXPECT_EQ(response.resultCode, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(response.errorText, "the transfer stalled: nothing came for 1000 ms");
  EXPECT_TRUE(response.body.empty());
  EXPECT_GE(took, milliseconds(1000));
  EXPECT_LT(took, milliseconds(3000));
}

// A body past the cap is refused where it shows: an announced one when the
// headers end, an unannounced one as it crosses the cap. The servers then
// hold their connections, so nothing but the cap (or, with another text, the
// stall limit) ends those transfers. Bodies right at the cap come whole, in
// buffers never larger than the cap.
TEST(CurlTransportFaultsTest, BodiesPastTheCapAreRefusedWhereTheyCrossIt) {
  constexpr size_t kCap = 1000;
  struct Case {
    std::string name;
    HttpScript script;
    std::string method;
    int code;
  };
  const std::string atCap = Body(kCap);
  const std::string pastCap = Body(kCap + 1);
  const std::vector<Case> cases = {
      {"announced past the cap",
       {{{OkHead("Content-Length: 1001\r\n")}}, true},
       "GET",
       CURLE_FILESIZE_EXCEEDED},
      {"announced far past the cap",
       {{{OkHead("Content-Length: 68719476736\r\n") + "abc"}}, true},
       "GET",
       CURLE_FILESIZE_EXCEEDED},
      {"chunked past the cap",
       {{{OkHead("Transfer-Encoding: chunked\r\n") + Chunked(pastCap, 100)}}, true},
       "GET",
       CURLE_FILESIZE_EXCEEDED},
      {"until closed, past the cap",
       {{{OkHead("") + pastCap}}, true},
       "GET",
       CURLE_FILESIZE_EXCEEDED},
      {"announced at the cap", {{{OkHead("Content-Length: 1000\r\n") + atCap}}}, "GET", 0},
      {"chunked at the cap",
       {{{OkHead("Transfer-Encoding: chunked\r\n") + Chunked(atCap, 100) + "0\r\n\r\n"}}},
       "GET",
       0},
      {"a HEAD answer announcing more than the cap",
       {{{OkHead("Content-Length: 5000\r\n")}}},
       "HEAD",
       0},
  };
  CurlHttpTransport curl({.stallTimeout = milliseconds(5000), .maxBodyBytes = kCap});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpFaultServer server(c.script);
    const HttpResponse response = curl.Send(Get(server.Url("/"), c.method));
    EXPECT_EQ(response.resultCode, c.code) << response.errorText;
    if (c.code != 0) {
      EXPECT_EQ(response.errorText, "the response body is larger than 1000 bytes");
      EXPECT_TRUE(response.body.empty());
      continue;
    }
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body == (c.method == "HEAD" ? "" : atCap));
    EXPECT_LE(response.body.capacity(), kCap);
  }
}

TEST(CurlTransportFaultsTest, StopEndsTransfersInFlightAndRefusesLaterOnes) {
  CurlHttpTransport curl;  // the default stall limit is far longer than the test
  HttpFaultServer first({{{OkHead("Content-Length: 100\r\n") + "abc"}}, true});
  HttpFaultServer second({{}, true});
  std::vector<std::future<HttpResponse>> sent;
  for (const HttpFaultServer* server : {&first, &second}) {
    const std::string url = server->Url("/held");
    sent.push_back(std::async(std::launch::async, [&curl, url] { return curl.Send(Get(url)); }));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((first.Played() < 1 || second.Played() < 1) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(5));
  ASSERT_EQ(first.Played() + second.Played(), 2);

  const auto start = std::chrono::steady_clock::now();
  curl.Stop();
  for (std::future<HttpResponse>& transfer : sent) {
    ASSERT_EQ(transfer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const HttpResponse response = transfer.get();
    EXPECT_EQ(response.resultCode, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(response.errorText, "the transfer was stopped: the host is stopping");
    EXPECT_TRUE(response.body.empty());
  }
  EXPECT_LT(Since(start), milliseconds(2000));

  HttpFaultServer later({{{OkHead("Content-Length: 3\r\n") + "abc"}}});
  EXPECT_EQ(curl.Send(Get(later.Url("/later"))).resultCode, CURLE_ABORTED_BY_CALLBACK);
  EXPECT_EQ(later.Requests(), 0);
}

}  // namespace
}  // namespace Zorv::Host
