// TransferBoard: the HTTP transfers zorv-host makes for the plug-in (its
// replay downloads), as the transport reports them on its worker threads
// (CurlHttpTransport::Options::progress), kept on the host thread for GET
// /zorv-host/v1/transfers and told to the event stream.
//
//   TransferBoard board;
//   CurlHttpTransport curl({.progress = board.Observer()});
//   PluginHost host({.transport = &curl});
//   board.Attach(host);  // the host thread, before the first transfer
//   board.SetPublisher([&](const BindingProperty& message) { ... });
//
// Promises:
// - The observer copies the report and posts it to the host thread, nothing
//   more; a report that comes before Attach, or once the host takes no more
//   work, is dropped.
// - On the host thread each report updates its transfer's entry and goes to
//   the publisher as {"name": "zorv-host/transfer", "uri":
//   "/zorv-host/v1/transfers/<id>", "eventType": "Update", "data": <entry>}.
//   The transport reports at most once per its progressEvery while bytes
//   come, so there are as many messages, plus the first and the last.
// - kKeepEnded after a transfer ended (on the host's clock) its entry goes,
//   and its last data goes to the publisher once more with "eventType":
//   "Delete". Beyond kMaxEnded ended entries, the oldest goes at once.
// - An entry: {"id", "url", "file": the URL's last path segment,
//   percent-decoded (null when empty), "gameId": the game of a file
//   "<platformId>-<gameId>.trec" (else null), "received", "total": the
//   announced length (null when none is), "bytesPerSecond": over about the
//   last second while it runs, over the whole transfer once it ended,
//   "state": "running", "done" (completed with a 2xx status) or "failed"}.
// - Everything but the observer runs on the host thread. The board outlives
//   the host it is attached to and the transport whose observer it gives.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "binding/binding_property.h"
#include "host/curl_transport.h"
#include "host/plugin_host.h"

namespace Zorv::Host {

class TransferBoard {
 public:
  static constexpr std::chrono::seconds kKeepEnded{5};
  static constexpr size_t kMaxEnded = 1000;
  static constexpr char kEventName[] = "zorv-host/transfer";
  static constexpr char kUriPrefix[] = "/zorv-host/v1/transfers/";

  using Publisher = std::function<void(const BindingProperty& message)>;

  TransferBoard() = default;
  TransferBoard(const TransferBoard&) = delete;
  TransferBoard& operator=(const TransferBoard&) = delete;

  // For CurlHttpTransport::Options::progress; any thread.
  std::function<void(const TransferProgress&)> Observer();
  void Attach(PluginHost& host) { host_.store(&host, std::memory_order_release); }
  // Null: nothing is published.
  void SetPublisher(Publisher publisher) { publisher_ = std::move(publisher); }

  // The entries, in the order the transfers started.
  BindingProperty List() const;
  // One entry; nothing when there is no such transfer (or no longer).
  std::optional<BindingProperty> Find(uint64_t id) const;

 private:
  struct Report {
    TransferProgress::Phase phase;
    uint64_t id;
    std::string url;  // Started only
    uint64_t received;
    int64_t total;
    std::chrono::nanoseconds elapsed;
    bool done;  // Ended: completed with a 2xx status
  };
  struct Entry {
    uint64_t id = 0;
    std::string url;
    std::optional<std::string> file;
    std::optional<uint64_t> gameId;
    uint64_t received = 0;
    int64_t total = -1;
    uint64_t bytesPerSecond = 0;
    const char* state = "running";
    // (elapsed, received) over about the last second, for the rate.
    std::deque<std::pair<std::chrono::nanoseconds, uint64_t>> samples;
  };

  void Observe(const TransferProgress& progress);
  void Apply(const Report& report);
  void Ended(Entry& entry, const Report& report);
  void Remove(uint64_t id);
  void Publish(const char* eventType, const Entry& entry) const;
  static BindingProperty Data(const Entry& entry);

  std::atomic<PluginHost*> host_{nullptr};
  Publisher publisher_;
  std::map<uint64_t, Entry> entries_;
  // Ended entries, oldest first.
  std::deque<uint64_t> ended_;
};

}  // namespace Zorv::Host
