// A raw HTTP/1.1 client over loopback sockets for the front's tests: bytes go
// out exactly as written, and every read is bounded in time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace Zorv::Testing {

// A connected socket whose reads give up after `patience`; -1 when refused.
inline int Connect(uint16_t port, std::chrono::milliseconds patience = std::chrono::seconds(20)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(patience.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>(patience.count() % 1000 * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Sends all of `bytes`; false once the peer has closed or reset.
inline bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads one answer (headers and a Content-Length body); what came when the
// connection ended or the read timed out first.
inline std::string ReadAnswer(int fd) {
  std::string answer;
  char chunk[4096];
  size_t end = std::string::npos;
  size_t total = 0;
  while (end == std::string::npos || answer.size() < total) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return answer;
    answer.append(chunk, static_cast<size_t>(n));
    if (end == std::string::npos && (end = answer.find("\r\n\r\n")) != std::string::npos) {
      const size_t at = answer.find("Content-Length: ");
      total = end + 4 + (at < end ? std::strtoull(answer.c_str() + at + 16, nullptr, 10) : 0);
    }
  }
  return answer;
}

// Sends one request and reads its answer; the empty text when it broke.
inline std::string Exchange(int fd, const std::string& request) {
  return SendAll(fd, request) ? ReadAnswer(fd) : "";
}

// True when the peer closed the connection (EOF or reset) within the read patience.
inline bool Closed(int fd) {
  char byte;
  for (;;) {
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

}  // namespace Zorv::Testing
