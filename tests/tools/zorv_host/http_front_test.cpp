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

namespace Zorv::Host {
namespace {

using Testing::Connect;
using Testing::Exchange;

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
    for (size_t i = 0; i < HttpServer::Limits{}.keepAliveRequests; ++i) {
      answers.push_back(Exchange(fd, request));
      if (!answers.back().starts_with("HTTP/1.1 200")) break;
    }
    closed = Testing::Closed(fd);
  });
  ASSERT_EQ(answers.size(), HttpServer::Limits{}.keepAliveRequests);
  for (size_t i = 0; i + 1 < answers.size(); ++i)
    ASSERT_EQ(answers[i].find("Connection: close"), std::string::npos) << i;
  EXPECT_NE(answers.back().find("Connection: close"), std::string::npos);
  EXPECT_TRUE(closed);
  ::close(fd);
}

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

}  // namespace
}  // namespace Zorv::Host
