// CurlHttpTransport: real HTTP and HTTPS transfers for the host, one libcurl
// easy handle (driven by a multi handle of its own) per transfer, so
// concurrent transfers on different threads share nothing but libcurl's
// global state (set up once per process) and the transport's stop.
//
//   Zorv::Host::CurlHttpTransport curl({.stallTimeout = std::chrono::seconds(30)});
//   HttpResponse response = curl.Send(request);  // blocks until done
//   curl.Stop();  // from another thread: Send above answers a failure at once
//
// Promises:
// - Send takes the request's method text (or, for a code without a text,
//   "GET"), URL, headers and body. A transfer that completes answers result
//   code 0 with the server's status (any: 200, 404, 204, ...), headers and
//   body. One that fails answers a non-zero code, status 0, an empty body and
//   an error text: libcurl's code and text (refused connection, unknown host,
//   bad URL, a body shorter than announced or cut mid-chunk), or one of the
//   transport's own below.
// - A body announced (Content-Length) larger than maxBodyBytes is refused
//   when the headers end, before any of it is received; one that grows past
//   maxBodyBytes without an announcement is refused when it crosses it
//   (CURLE_FILESIZE_EXCEEDED). The buffer is reserved from the announced
//   length (at most kMaxAnnouncedReservation) and grows geometrically past
//   that or without an announcement, its capacity never past maxBodyBytes.
// - Bytes beyond the announced length fail the transfer
//   (CURLE_WEIRD_SERVER_REPLY): the length cannot be trusted, so neither can
//   the body. They are seen when they come with the headers, or, over plain
//   HTTP, by the time the body is complete; later ones are never read.
// - A connection closed inside the headers fails the transfer
//   (CURLE_PARTIAL_FILE). A body framed by the connection's end alone cannot
//   be told from one cut short, and is taken.
// - A transfer that receives and sends nothing for stallTimeout (counted from
//   its start and from every byte moved, headers included) fails with
//   CURLE_OPERATION_TIMEDOUT.
// - After Stop, every transfer in flight ends at once and every later one
//   fails before it starts (CURLE_ABORTED_BY_CALLBACK); for a host that stops.
// - MayBlock is true: PluginHost runs each transfer on a worker thread while
//   the host thread keeps serving other work.
// - Send and Stop are safe to call from several threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/http_transport.h"

namespace Zorv::Host {

class CurlHttpTransport final : public HttpTransport {
 public:
  // The most room reserved up front on a server's word.
  static constexpr size_t kMaxAnnouncedReservation = size_t{256} << 20;

  struct Options {
    // Connection set-up limit; 0: libcurl's default.
    std::chrono::milliseconds connectTimeout{10000};
    // Whole-transfer limit; 0: none (a large download may take long).
    std::chrono::milliseconds totalTimeout{0};
    // Longest time with no byte received or sent; 0: none. A slow transfer
    // that keeps moving bytes goes on.
    std::chrono::milliseconds stallTimeout{30000};
    // Follow redirections (replay downloads come from a content network).
    bool followRedirects = true;
    // The largest body taken: the plug-in's response record has a 32-bit size.
    size_t maxBodyBytes = UINT32_MAX;
  };

  CurlHttpTransport() : CurlHttpTransport(Options{}) {}
  explicit CurlHttpTransport(Options options);

  HttpResponse Send(const HttpRequest& request) override;
  bool MayBlock() const override { return true; }

  // Ends the transfers in flight and refuses later ones, for good. Not for a
  // signal handler (it takes a lock); any thread may call it.
  void Stop();
  bool Stopped() const { return stopped_.load(std::memory_order_acquire); }

 private:
  // Registers a transfer's multi handle for Stop's wake-up; false when
  // stopped (the transfer must not start).
  bool Enter(void* multi);
  void Leave(void* multi);

  Options options_;
  std::mutex mutex_;
  // Set under mutex_, read by transfers without it.
  std::atomic<bool> stopped_{false};
  // The multi handles (CURLM*) of the transfers in flight, woken by Stop.
  std::vector<void*> inFlight_;
};

}  // namespace Zorv::Host
