// The HTTP server on the host thread's loop with a handler of the test's own:
// a request whose work waits nested (as a plug-in call that yields does)
// leaves the other connections served, and the loop sleeps meanwhile.
#include "zorv-host/http_server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "host/plugin_host.h"
#include "raw_client.h"

namespace Zorv::Host {
namespace {

using namespace std::chrono_literals;

class NestingHandler : public HttpServer::Handler {
 public:
  explicit NestingHandler(PluginHost& host) : host_(host) {}

  std::optional<FrontAnswer> Admit(const FrontRequest&) override { return std::nullopt; }

  FrontAnswer Serve(const FrontRequest& request) override {
    FrontAnswer answer;
    answer.contentType = "text/plain";
    if (request.path == "/wait") {
      // A nested wait, as PluginHost runs one inside a yield of the plug-in.
      while (!released_) {
        host_.RunPending();
        host_.WaitForWork();
      }
      answer.body = "waited";
    } else if (request.path == "/release") {
      released_ = true;
      answer.body = "released";
    } else {
      answer.body = "pong";
    }
    return answer;
  }

 private:
  PluginHost& host_;
  bool released_ = false;
};

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(HttpServerTest, WorkThatWaitsNestedLeavesTheServerServedAndTheLoopAsleep) {
  PluginHost host;
  NestingHandler handler(host);
  HttpServer server(host, handler, HttpServer::Limits{});
  ASSERT_EQ(server.Start(0), "");
  const auto request = [&](const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  };
  std::string waited, pong, released;
  double busy = 0;
  std::atomic<bool> done{false};
  std::thread clients([&] {
    const int waiting = Testing::Connect(server.Port());
    Testing::SendAll(waiting, request("/wait"));
    std::this_thread::sleep_for(200ms);  // the wait is on
    const double before = CpuSeconds();
    std::this_thread::sleep_for(1s);
    busy = CpuSeconds() - before;
    const int other = Testing::Connect(server.Port());
    pong = Testing::Exchange(other, request("/ping"));
    released = Testing::Exchange(other, request("/release"));
    waited = Testing::ReadAnswer(waiting);
    ::close(other);
    ::close(waiting);
    done = true;
    host.Work().Wake();
  });
  while (!done) {
    host.RunPending();
    host.WaitForWork();
  }
  clients.join();
  server.Stop();
  EXPECT_TRUE(pong.ends_with("\r\n\r\npong")) << pong;
  EXPECT_TRUE(released.ends_with("\r\n\r\nreleased")) << released;
  EXPECT_TRUE(waited.ends_with("\r\n\r\nwaited")) << waited;
  EXPECT_LT(busy, 0.2) << "the loop spun while the work waited";
}

}  // namespace
}  // namespace Zorv::Host
