// The front's limits against hostile clients over raw sockets: each row is a
// request that passes one limit, with the answer it gets, the time and the
// memory it may take, and a well-formed request still served right after.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "front_fixture.h"

namespace Zorv::Host {
namespace {

using Testing::Closed;
using Testing::Connect;
using Testing::Exchange;
using Testing::ReadAnswer;
using Testing::SendAll;
using namespace std::chrono_literals;

constexpr size_t kMiB = 1024 * 1024;

// The second field of /proc/self/statm is resident pages, multiplied by the page size. This
// measures the whole process, so the client thread's buffers count too.
size_t ResidentBytes() {
  std::ifstream in("/proc/self/statm");
  size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// The limits are tightened to a 1 s header timeout, 8 connections in all and 4 per peer, so that
// timeouts and caps are reached quickly.
class HttpLimitsTest : public HttpFrontTest {
 protected:
  HttpServer::Limits Limits() const override {
    HttpServer::Limits limits;
    limits.headerTimeout = 1s;
    limits.maxConnections = 8;
    limits.maxPerPeer = 4;
    return limits;
  }

  std::string Head() const { return "Host: 127.0.0.1:" + std::to_string(front->Port()) + "\r\n"; }
  std::string Auth() const { return std::string("Authorization: Bearer ") + kToken + "\r\n"; }
};

struct Row {
  std::string name;
  std::string start;   // sent first
  std::string filler;  // then sent again and again, up to `flood` bytes, while the server reads
  size_t flood = 0;
  std::string status;  // what the answer starts with; empty: closed with no answer
  // memory is how far the resident size may grow while the row runs.
  size_t memory = 8 * kMiB;
  bool orReset = false;  // a flood may be cut by a reset before its answer is read
};

TEST_F(HttpLimitsTest, EachLimitRefusesAndClosesAndTheNextRequestIsServed) {
  const std::string ok = "GET /zorv-host/v1/server/rules HTTP/1.1\r\n" + Head() + Auth() + "\r\n";
  std::string manyHeaders, bulkyHeaders;
  // 101 headers is one more than the count the at-the-limits test stays within. The nine 7600-byte
  // lines are each under the line limit but together exceed 64 KiB (9 × 7600 = 68400).
  for (int i = 0; i < 101; ++i) manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
  for (int i = 0; i < 9; ++i)
    bulkyHeaders += "X-" + std::to_string(i) + ": " + std::string(7600, 'b') + "\r\n";
  const std::string post = "POST /zorv-host/v1/server/rules/1 HTTP/1.1\r\n" + Head();
  // The smuggled PUT would set a rule for game 7 if it ran. It travels as the body of a POST
  // without a token, and the check after the loop shows that no rule for game 7 exists.
  const std::string smuggled = "PUT /zorv-host/v1/server/rules/7 HTTP/1.1\r\n" + Head() + Auth() +
                               "Content-Length: 2\r\n\r\n{}";
  // Flood rows offer up to 256 MiB of filler, but fewer than 64 MiB may be sent before the server
  // stops reading. The chunked row sends 64 KiB chunks (size 10000 in hex) up to 24 MiB and may
  // grow memory by 48 MiB.
  const std::vector<Row> rows = {
      {"request line",
       "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + Head() + Auth() + "\r\n", "", 0,
       "HTTP/1.1 414"},
      {"header line",
       "GET /help HTTP/1.1\r\n" + Head() + Auth() + "X-Long: " + std::string(9000, 'b') +
           "\r\n\r\n",
       "", 0, "HTTP/1.1 431"},
      {"header count", "GET /help HTTP/1.1\r\n" + Head() + Auth() + manyHeaders + "\r\n", "", 0,
       "HTTP/1.1 431"},
      {"header bytes", "GET /help HTTP/1.1\r\n" + Head() + Auth() + bulkyHeaders + "\r\n", "", 0,
       "HTTP/1.1 431"},
      {"endless header line", "GET /help HTTP/1.1\r\n" + Head() + "X-Flood: ",
       std::string(64 * 1024, 'c'), 256 * kMiB, "HTTP/1.1 4", 8 * kMiB, true},
      {"endless request line", "GET /", std::string(64 * 1024, 'a'), 256 * kMiB, "HTTP/1.1 4",
       8 * kMiB, true},
      {"endless headers", "GET /help HTTP/1.1\r\n" + Head(),
       "X-Many: " + std::string(8000, 'd') + "\r\n", 256 * kMiB, "HTTP/1.1 4", 8 * kMiB, true},
      {"announced body",
       post + Auth() + "Content-Length: " + std::to_string(17 * kMiB) + "\r\n\r\n", "", 0,
       "HTTP/1.1 413"},
      {"chunked body", post + Auth() + "Transfer-Encoding: chunked\r\n\r\n",
       "10000\r\n" + std::string(0x10000, 'e') + "\r\n", 24 * kMiB, "HTTP/1.1 413", 48 * kMiB,
       true},
      {"encoded body", post + Auth() + "Content-Encoding: gzip\r\nContent-Length: 4\r\n\r\nabcd",
       "", 0, "HTTP/1.1 415"},
      {"no token, body smuggling a request",
       post + "Content-Type: text/plain\r\nContent-Length: " + std::to_string(smuggled.size()) +
           "\r\n\r\n" + smuggled,
       "", 0, "HTTP/1.1 401"},
      {"cross-site",
       "GET /help HTTP/1.1\r\n" + Head() + Auth() + "Sec-Fetch-Site: cross-site\r\n\r\n", "", 0,
       "HTTP/1.1 403"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = ResidentBytes();
    const auto started = std::chrono::steady_clock::now();
    std::string answer;
    bool closed = false;
    size_t sent = 0;
    std::string after;
    WithClient([&] {
      const int fd = Connect(front->Port());
      // The 5 s send timeout makes a blocked send fail instead of hanging when the server stops
      // reading, which ends the flood loop.
      timeval limit{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      bool open = SendAll(fd, row.start);
      // sent counts only filler bytes, and the loop ends on the first failed send or once flood is
      // reached.
      while (open && sent < row.flood) {
        open = SendAll(fd, row.filler);
        sent += row.filler.size();
      }
      answer = ReadAnswer(fd);
      closed = Closed(fd);
      ::close(fd);
      // A fresh connection after every row must still get a 200, which shows the front kept
      // serving.
      const int next = Connect(front->Port());
      after = Exchange(next, ok);
      ::close(next);
    });
    const auto took = std::chrono::steady_clock::now() - started;
    // A flood may be cut by a reset, which leaves the answer empty. Any answer that did arrive
    // must still carry the row's status.
    if (!row.orReset || !answer.empty()) {
      EXPECT_TRUE(answer.starts_with(row.status)) << answer.substr(0, 200);
    }
    // Searching from position 1 skips the first status line, so any second answer is caught.
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << "one answer only";
    EXPECT_TRUE(closed);
    EXPECT_LT(sent, 64 * kMiB) << "the server went on reading";
    EXPECT_LT(took, 5s);
    const size_t after_bytes = ResidentBytes();
    // The growth is clamped to 0 when resident memory shrank, because the unsigned subtraction
    // would otherwise wrap.
    EXPECT_LT(after_bytes > before ? after_bytes - before : 0, row.memory);
    EXPECT_TRUE(after.starts_with("HTTP/1.1 200")) << after.substr(0, 200);
  }
  EXPECT_EQ(server.Rules().find("7").kind(), ValueKind::Empty) << "the smuggled request ran";
}

TEST_F(HttpLimitsTest, ARequestRightAtTheLimitsIsServed) {
  // A request line just short of 8 KiB, then 100 headers with 64 KiB in all,
  // the longest header line just short of 8 KiB too.
  std::string request =
      "GET /help?" + std::string(8 * 1024 - 30, 'q') + " HTTP/1.1\r\n" + Head() + Auth();
  // The request line is 10 + 8162 + 11 = 8183 bytes. Each of the seven long header lines is 5 +
  // 8172 + 2 = 8179 bytes, just under 8 KiB.
  size_t headerBytes = Head().size() + Auth().size();
  for (int i = 0; i < 7; ++i) {
    const std::string line =
        "X-" + std::to_string(i) + ": " + std::string(8 * 1024 - 20, 'h') + "\r\n";
    request += line;
    headerBytes += line.size();
  }
  for (int i = 0; i < 100 - 12; ++i) {
    const std::string line = "Y-" + std::to_string(i) + ": v\r\n";
    request += line;
    headerBytes += line.size();
  }
  // This confirms the headers stay within 64 KiB, so a refusal would come from the front and not
  // from the test overshooting.
  ASSERT_LE(headerBytes, 64u * 1024);
  request += "\r\n";
  std::string answer;
  WithClient([&] {
    const int fd = Connect(front->Port());
    answer = Exchange(fd, request);
    ::close(fd);
  });
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 300);
}

// The trickle sends one byte every 100 ms, and its roughly 80-byte request would need about 8 s.
// The idle connection sends nothing. Both must close between 900 ms and 3 s, so the timeout cannot
// restart with each byte.
TEST_F(HttpLimitsTest, SlowHeadersAndIdleConnectionsAreClosedAfterTheHeaderTimeout) {
  bool trickleClosed = false, idleClosed = false;
  std::chrono::steady_clock::duration trickleTook{}, idleTook{};
  WithClient([&] {
    std::thread idle([&] {
      const auto started = std::chrono::steady_clock::now();
      const int fd = Connect(front->Port());
      idleClosed = Closed(fd);
      idleTook = std::chrono::steady_clock::now() - started;
      ::close(fd);
    });
    const auto started = std::chrono::steady_clock::now();
    const int fd = Connect(front->Port());
    const std::string request = "GET /help HTTP/1.1\r\n" + Head() + Auth();
    for (size_t i = 0; i < request.size() && std::chrono::steady_clock::now() - started < 5s; ++i) {
      if (!SendAll(fd, request.substr(i, 1))) break;
      std::this_thread::sleep_for(100ms);
    }
    trickleClosed = Closed(fd);
    trickleTook = std::chrono::steady_clock::now() - started;
    ::close(fd);
    idle.join();
  });
  EXPECT_TRUE(trickleClosed);
  EXPECT_TRUE(idleClosed);
  for (const auto took : {trickleTook, idleTook}) {
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 3s);
  }
}

TEST_F(HttpLimitsTest, ConnectionsBeyondThePeerCapAreClosedAtOnce) {
  std::vector<std::string> answers;
  bool refusedAtOnce = false;
  WithClient([&] {
    std::vector<int> held;
    // maxPerPeer connections are held, and each is answered once, so the server counts all of them
    // before the extra one arrives.
    for (unsigned i = 0; i < Limits().maxPerPeer; ++i) held.push_back(Connect(front->Port()));
    // Every held connection is known to the server once it has answered one request.
    for (const int fd : held)
      answers.push_back(Exchange(fd, "GET /help HTTP/1.1\r\n" + Head() + Auth() + "\r\n"));
    // The extra connection must still be accepted and then closed at once, within the 900 ms
    // connect limit.
    const int extra = Connect(front->Port(), 900ms);
    refusedAtOnce = extra >= 0 && Closed(extra);
    ::close(extra);
    ::close(held.back());
    held.pop_back();
    // After one held connection closes, 200 ms passes before a new one is opened, and that one
    // must be served. That gives maxPerPeer + 1 answers in all.
    std::this_thread::sleep_for(200ms);
    const int again = Connect(front->Port());
    answers.push_back(Exchange(again, "GET /help HTTP/1.1\r\n" + Head() + Auth() + "\r\n"));
    ::close(again);
    for (const int fd : held) ::close(fd);
  });
  EXPECT_TRUE(refusedAtOnce);
  ASSERT_EQ(answers.size(), Limits().maxPerPeer + 1);
  for (const std::string& answer : answers) EXPECT_TRUE(answer.starts_with("HTTP/1.1 200"));
}

// Three requests go out in one send, and the answers must come back in order as 200, 404 and 200.
// "functions" after the third status line shows it is the /help answer.
TEST_F(HttpLimitsTest, PipelinedRequestsAreAnsweredInOrder) {
  std::string answers;
  WithClient([&] {
    const int fd = Connect(front->Port());
    std::string requests;
    for (const char* path : {"/zorv-host/v1/server/rules", "/nope", "/help"})
      requests += "GET " + std::string(path) + " HTTP/1.1\r\n" + Head() + Auth() + "\r\n";
    SendAll(fd, requests);
    for (int i = 0; i < 3; ++i) answers += ReadAnswer(fd);
    ::close(fd);
  });
  const size_t second = answers.find("HTTP/1.1 404");
  const size_t third = answers.find("HTTP/1.1 200", 1);
  EXPECT_TRUE(answers.starts_with("HTTP/1.1 200")) << answers.substr(0, 200);
  EXPECT_NE(second, std::string::npos);
  EXPECT_NE(third, std::string::npos);
  EXPECT_LT(second, third);
  EXPECT_NE(answers.find("\"functions\"", third), std::string::npos);
}

TEST_F(HttpLimitsTest, ServerFilesAreRegularFilesOfTheFolderWithOneRangeAtMost) {
  namespace fs = std::filesystem;
  const std::string folder = server.Folder();
  { std::ofstream(folder + "/plain.bin", std::ios::binary) << "0123456789"; }
  std::ofstream(temp.path() + "/outside.txt") << "secret";
  fs::create_symlink(temp.path() + "/outside.txt", folder + "/link.bin");
  std::string many = "bytes=0-0";
  // many is 1000 one-byte ranges. More than one range is not honoured, so the whole file comes
  // back with a 200.
  for (int i = 1; i < 1000; ++i)
    many += "," + std::to_string(i % 10) + "-" + std::to_string(i % 10);
  struct Case {
    std::string path;
    std::string range;
    std::string status;
    std::string body;  // the answer ends with it
  };
  // "bytes=10-" starts at the end of the 10-byte file, which gives 416. A symlink leading outside
  // the folder and an encoded "../" both give 404.
  const std::vector<Case> cases = {
      {"plain.bin", "", "HTTP/1.1 200", "0123456789"},
      {"plain.bin", "bytes=2-4", "HTTP/1.1 206", "\r\n\r\n234"},
      {"plain.bin", "bytes=7-", "HTTP/1.1 206", "\r\n\r\n789"},
      {"plain.bin", "bytes=-2", "HTTP/1.1 206", "\r\n\r\n89"},
      {"plain.bin", many, "HTTP/1.1 200", "\r\n\r\n0123456789"},
      {"plain.bin", "bytes=10-", "HTTP/1.1 416", ""},
      {"link.bin", "", "HTTP/1.1 404", ""},
      {"..%2Fws.json", "", "HTTP/1.1 404", ""},
  };
  std::vector<std::string> answers;
  WithClient([&] {
    for (const Case& c : cases) {
      const int fd = Connect(front->Port());
      answers.push_back(
          Exchange(fd, "GET /zorv-host/v1/server/files/" + c.path + " HTTP/1.1\r\n" + Head() +
                           (c.range.empty() ? "" : "Range: " + c.range + "\r\n") + "\r\n"));
      ::close(fd);
    }
  });
  ASSERT_EQ(answers.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path + " " + cases[i].range.substr(0, 20));
    EXPECT_TRUE(answers[i].starts_with(cases[i].status)) << answers[i].substr(0, 200);
    EXPECT_TRUE(answers[i].ends_with(cases[i].body)) << answers[i].substr(0, 300);
    // No answer may contain the text of the file outside the folder.
    EXPECT_EQ(answers[i].find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace Zorv::Host
