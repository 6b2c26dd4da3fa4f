// The HTTP front in this process over real loopback connections, with the
// real plug-in behind it and the test's thread as the host thread; clients
// run on threads of their own (WithClient).
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "demo_host.h"
#include "host/plugin_host.h"
#include "raw_client.h"
#include "support/temp_folder.h"
#include "zorv-host/demo_workspace.h"
#include "zorv-host/game_server.h"
#include "zorv-host/http_front.h"
#include "zorv-host/workspace.h"

namespace Zorv::Host {

inline constexpr char kToken[] = "0123456789abcdef";

inline uint16_t PortOf(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size)
                       : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return got == 0 && address.sin_family == AF_INET ? ntohs(address.sin_port) : 0;
}

class HttpFrontTest : public ::testing::Test {
 protected:
  // The server's limits for this fixture's tests.
  virtual HttpServer::Limits Limits() const { return {}; }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartDemoHost(workspace, host));
    front.emplace(host, server,
                  HttpFront::Config{.auth = true, .token = kToken, .limits = Limits()});
    ASSERT_EQ(front->Start(0), "");
  }

  // Runs `client` on a thread of its own while this thread is the host thread.
  void WithClient(const std::function<void()>& client) {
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

  std::string Request(const std::string& path, bool token = true) const {
    const std::string port = std::to_string(front->Port());
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" +
           (token ? std::string("Authorization: Bearer ") + kToken + "\r\n" : "") + "\r\n";
  }

  // The front's end of the connection `client` opened: a descriptor of this process.
  int ServerEnd(int client) const {
    int found = -1;
    DIR* folder = ::opendir("/proc/self/fd");
    while (dirent* entry = folder ? ::readdir(folder) : nullptr) {
      const int fd = std::atoi(entry->d_name);
      if (fd != client && PortOf(fd, false) == front->Port() &&
          PortOf(fd, true) == PortOf(client, false))
        found = fd;
    }
    if (folder) ::closedir(folder);
    return found;
  }

  Testing::TempFolder temp{"http_front"};
  Workspace workspace{temp.path() + "/ws"};
  PluginHost host;
  GameServer server{host, workspace.ServerFolder(), [](const std::string& name) { return name; }};
  std::optional<HttpFront> front;  // last: stopped before the host goes
};

}  // namespace Zorv::Host
