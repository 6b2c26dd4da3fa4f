// A misbehaving HTTP server on 127.0.0.1 for transfer tests: it reads each
// request's head, then plays one script of raw steps (bytes sent as they are,
// pauses between them) and either closes the connection or holds it open
// without a byte more until the client gives up.
//
//   HttpFaultServer server({{{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"}}});
//   HttpResponse response = curl.Send(Get(server.Url("/NA1-1.trec")));  // cut short
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Zorv::Testing {

struct HttpScript {
  struct Step {
    std::string bytes;
    std::chrono::milliseconds pauseAfter{0};
  };
  std::vector<Step> steps;
  // After the last step: keep the connection open, sending nothing, until
  // the client closes it (or the server goes); else close it at once.
  bool hold = false;
};

class HttpFaultServer {
 public:
  explicit HttpFaultServer(HttpScript script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HttpFaultServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    {
      std::lock_guard lock(mutex_);
      if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
    }
    thread_.join();
    ::close(listener_);
  }
  HttpFaultServer(const HttpFaultServer&) = delete;
  HttpFaultServer& operator=(const HttpFaultServer&) = delete;

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Requests whose head was read, and scripts played to their end.
  int Requests() const { return requests_; }
  int Played() const { return played_; }

 private:
  void Serve() {
    while (!stopping_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      {
        std::lock_guard lock(mutex_);
        connection_ = fd;
      }
      if (ReadHead(fd)) {
        ++requests_;
        Play(fd);
      }
      std::lock_guard lock(mutex_);
      ::close(fd);
      connection_ = -1;
    }
  }
  static bool ReadHead(int fd) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      head.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }
  void Play(int fd) {
    for (const HttpScript::Step& step : script_.steps) {
      if (!step.bytes.empty() && ::send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) !=
                                     static_cast<ssize_t>(step.bytes.size())) {
        return;
      }
      // A client that gives up ends the pause too.
      if (step.pauseAfter.count() > 0 && ClosedWithin(fd, step.pauseAfter)) return;
    }
    ++played_;
    if (script_.hold) ClosedWithin(fd, std::chrono::minutes(5));
  }
  // Waits up to `patience` for the peer to close (or the server to stop),
  // throwing away whatever else it sends.
  static bool ClosedWithin(int fd, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd one{fd, POLLIN, 0};
      if (::poll(&one, 1, static_cast<int>(left.count())) <= 0) continue;
      char byte[256];
      if (::recv(fd, byte, sizeof byte, 0) <= 0) return true;
    }
  }

  HttpScript script_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  int connection_ = -1;
  std::atomic<int> requests_{0};
  std::atomic<int> played_{0};
};

// A 200 status line, `headers` (each ending in CRLF) and the blank line.
inline std::string OkHead(const std::string& headers) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" + headers + "\r\n";
}

}  // namespace Zorv::Testing
