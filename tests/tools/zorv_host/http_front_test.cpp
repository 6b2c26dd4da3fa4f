// The HTTP front in this process over real loopback connections, with the real
// plug-in behind it and this thread as the host thread: how long a kept-alive
// connection lasts, and that answers are not held back by Nagle's algorithm.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "binding/json_reader.h"
#include "front_fixture.h"
#include "zorv-host/resource_limits.h"

namespace Zorv::Host {
namespace {

using Testing::Connect;
using Testing::Exchange;

// Twelve requests go over one connection from the client thread while this thread runs the host
// work. Each must be a 200 with the "watch" state and no "Connection: close", so the connection
// stays open throughout.
TEST_F(HttpFrontTest, AKeptAliveConnectionServesManyPluginCallsWithoutNagleDelays) {
  const int fd = Connect(front->Port());
  ASSERT_GE(fd, 0);
  std::vector<std::string> answers;
  WithClient([&] {
    for (int i = 0; i < 12; ++i)
      answers.push_back(Exchange(fd, Request("/pex-replays/v1/metadata/5001")));
  });
  ASSERT_EQ(answers.size(), 12u);
  for (const std::string& answer : answers) {
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_NE(answer.find(R"("state":"watch")"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Connection: close"), std::string::npos) << answer;
  }
  // ServerEnd finds the front's descriptor for this connection through /proc/self/fd. TCP_NODELAY
  // must be set on it, which turns off Nagle's algorithm for the answers.
  const int serverEnd = ServerEnd(fd);
  ASSERT_GE(serverEnd, 0);
  int nodelay = 0;
  socklen_t size = sizeof nodelay;
  ASSERT_EQ(::getsockopt(serverEnd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size), 0);
  EXPECT_NE(nodelay, 0);
  ::close(fd);
}

TEST_F(HttpFrontTest, AKeptAliveConnectionIsClosedAfterItsLastRequest) {
  const int fd = Connect(front->Port());
  ASSERT_GE(fd, 0);
  const std::string request = Request("/zorv-host/v1/server/rules");
  std::vector<std::string> answers;
  bool closed = false;
  WithClient([&] {
    // The loop stops at the first answer that is not 200, so a failure shows in the count checked
    // below rather than as reads on a closed connection.
    for (size_t i = 0; i < HttpServer::Limits{}.keepAliveRequests; ++i) {
      answers.push_back(Exchange(fd, request));
      if (!answers.back().starts_with("HTTP/1.1 200")) break;
    }
    // After the last allowed request the server must close the connection itself.
    closed = Testing::Closed(fd);
  });
  ASSERT_EQ(answers.size(), HttpServer::Limits{}.keepAliveRequests);
  for (size_t i = 0; i + 1 < answers.size(); ++i)
    ASSERT_EQ(answers[i].find("Connection: close"), std::string::npos) << i;
  EXPECT_NE(answers.back().find("Connection: close"), std::string::npos);
  EXPECT_TRUE(closed);
  ::close(fd);
}

// The paths carry percent-encoded bytes that are not valid UTF-8. Each 404 body must still parse
// as JSON, and its message must contain the expected three-byte sequence.
TEST_F(HttpFrontTest, AnswersAreJsonWhateverBytesTheyEcho) {
  std::vector<std::string> answers;
  WithClient([&] {
    for (const char* path : {"/zorv-host/v1/%FF%C3%28x", "/no-such-resource/%C0%AF%ED%A0%80"}) {
      const int fd = Connect(front->Port());
      answers.push_back(Exchange(fd, Request(path)));
      ::close(fd);
    }
  });
  for (const std::string& answer : answers) {
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 404")) << answer;
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    const BindingResult parsed = FromJsonText(body);
    ASSERT_TRUE(parsed.success) << body;
    EXPECT_NE(parsed.value.find("message").asString().find("\xEF\xBF\xBD"), std::string::npos);
  }
}

TEST_F(HttpFrontTest, HostResourcesStoredOverHttpAreCapped) {
  // Builds an authorized PUT whose Content-Length matches the body.
  const auto put = [&](const std::string& path, const std::string& body) {
    return "PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(front->Port()) +
           "\r\nAuthorization: Bearer " + kToken +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  std::vector<std::string> refusals;
  size_t stored = 0;
  WithClient([&] {
    int fd = Connect(front->Port());
    for (size_t i = 0; i < kMaxHostResources; ++i)
      stored += Exchange(fd, put("/test/r" + std::to_string(i), "[1]")).starts_with("HTTP/1.1 204");
    ::close(fd);
    fd = Connect(front->Port());  // the first one served its last request
    // Once the count is reached, a new path is refused with 413 and the count in the message. A
    // path of kMaxHostResourcePathBytes characters after "/test/" is refused with 413 as well.
    refusals.push_back(Exchange(fd, put("/test/one-more", "{}")));
    refusals.push_back(
        Exchange(fd, put("/test/" + std::string(kMaxHostResourcePathBytes, 'p'), "1")));
    // A replacement and, after a delete, a new path fit again.
    refusals.push_back(Exchange(fd, put("/test/r0", "[1,2]")));
    // The DELETE is Request's GET line with its first three characters replaced.
    refusals.push_back(Exchange(fd, Request("/test/r1").replace(0, 3, "DELETE")));
    refusals.push_back(Exchange(fd, put("/test/one-more", "{}")));
    ::close(fd);
  });
  EXPECT_EQ(stored, kMaxHostResources);
  ASSERT_EQ(refusals.size(), 5u);
  EXPECT_TRUE(refusals[0].starts_with("HTTP/1.1 413")) << refusals[0];
  EXPECT_NE(refusals[0].find("there are already 1000 host resources stored over HTTP"),
            std::string::npos);
  EXPECT_TRUE(refusals[1].starts_with("HTTP/1.1 413")) << refusals[1];
  for (size_t i = 2; i < refusals.size(); ++i)
    EXPECT_TRUE(refusals[i].starts_with("HTTP/1.1 204")) << refusals[i];
}

}  // namespace
}  // namespace Zorv::Host
