// bench_static_server: the HTTP server library that zorv-host uses, with the
// same flags and limits (epoll, opportunistic reads and writes, suspend and
// resume allowed, the connection memory and count limits, TCP_NODELAY),
// answering one static JSON route from the library's own polling thread: the
// ceiling for zorv-host's requests per second. Listens on 127.0.0.1 (port 0
// picks a free one), prints "port N" once listening, stops on SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kBody[] = R"({"downloadProgress":0,"gameId":5001,"state":"watch"})";

MHD_Result Answer(void*, MHD_Connection* connection, const char* url, const char*, const char*,
                  const char*, size_t* size, void** context) {
  // The first call has the headers; the last, with no more body, answers.
  if (*context == nullptr) {
    *context = connection;
    return MHD_YES;
  }
  if (*size != 0) {
    *size = 0;
    return MHD_YES;
  }
  const bool found = std::strcmp(url, "/static") == 0;
  MHD_Response* response =
      found ? MHD_create_response_from_buffer(sizeof kBody - 1, const_cast<char*>(kBody),
                                              MHD_RESPMEM_PERSISTENT)
            : MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  MHD_add_response_header(response, "Content-Type", "application/json");
  const MHD_Result queued = MHD_queue_response(connection, found ? 200 : 404, response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 0;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  ::setsockopt(listener, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::fprintf(stderr, "bench_static_server: cannot listen on port %d\n", port);
    return 1;
  }
  const unsigned flags =
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO;
  MHD_Daemon* daemon = MHD_start_daemon(
      flags, ntohs(address.sin_port), nullptr, nullptr, &Answer, nullptr, MHD_OPTION_LISTEN_SOCKET,
      listener, MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(96 * 1024),
      MHD_OPTION_CONNECTION_LIMIT, 512u, MHD_OPTION_PER_IP_CONNECTION_LIMIT, 256u,
      MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_END);
  if (!daemon) {
    std::fprintf(stderr, "bench_static_server: the server library did not start\n");
    return 1;
  }
  std::printf("port %d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  MHD_stop_daemon(daemon);
  return 0;
}
