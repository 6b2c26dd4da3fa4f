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
// - Options::progress, when set, hears of every transfer Send makes, on the
//   thread that runs it: once as it starts, then at most once per
//   progressEvery while body bytes come, and once as it ends, however it
//   ends (a transfer refused because of Stop included).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "host/http_transport.h"

namespace Zorv::Host {

// What a progress observer is told of one transfer.
struct TransferProgress {
  enum class Phase { Started, Receiving, Ended };
  // 1, 2, ... in the order Send was called on this transport.
  uint64_t id = 0;
  // The request's URL; valid for the call only.
  std::string_view url;
  Phase phase = Phase::Started;
  // Body bytes of the final answer (after redirections) so far.
  uint64_t received = 0;
  // Its announced length (Content-Length); -1 while unknown, or when the
  // answer announced none.
  int64_t total = -1;
  // Since Send was called.
  std::chrono::nanoseconds elapsed{0};
  // Phase::Ended: the response's result code (0: the transfer completed) and
  // its HTTP status (0 for a failed transfer).
  int32_t resultCode = 0;
  int32_t status = 0;
};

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
    // Told of each transfer's progress (see the promises above), on the
    // thread that runs the transfer, between libcurl's reads: it must be
    // quick and must not wait. An exception it lets out is dropped.
    std::function<void(const TransferProgress&)> progress{};
    // The least time between two reports of bytes received; 0: a report for
    // every piece libcurl hands over.
    std::chrono::milliseconds progressEvery{100};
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
  // Send's transfer; `progress` is kept up to date as it goes.
  HttpResponse Perform(const HttpRequest& request, TransferProgress& progress);

  Options options_;
  std::atomic<uint64_t> lastId_{0};
  std::mutex mutex_;
  // Set under mutex_, read by transfers without it.
  std::atomic<bool> stopped_{false};
  // The multi handles (CURLM*) of the transfers in flight, woken by Stop.
  std::vector<void*> inFlight_;
};

}  // namespace Zorv::Host
