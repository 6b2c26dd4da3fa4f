// EventStream: the fan-out of events to the clients of GET /events (server-
// sent events), all on the host thread: the front publishes, and the server
// takes each client's bytes as its connection can send them.
//
// Promises:
// - Publish never waits for a client. A message is held once, shared by the
//   queues of every client; each client may have at most kClientBudget bytes
//   queued, and a client over its budget, or one that has taken nothing for
//   kDrainPatience while bytes wait, is dropped: its connection is closed
//   and it gets no other message.
// - A client that takes everything gets a keep-alive comment after
//   kKeepAliveEvery with no message, so that idle connections stay open.
// - At most kMaxClients clients at once; a slot is free again as soon as its
//   client is gone (its answer released by the server, or dropped).
// - Close ends every client's stream (after what is queued) and refuses new
//   clients.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "zorv-host/front_request.h"

namespace Zorv::Host {

class EventStream {
 public:
  static constexpr size_t kMaxClients = 16;
  static constexpr size_t kClientBudget = 8 * 1024 * 1024;
  static constexpr std::chrono::seconds kDrainPatience{30};
  static constexpr std::chrono::seconds kKeepAliveEvery{15};

  class Client;

  // A new client, greeted with a comment line, or null when closed or full.
  std::shared_ptr<Client> Join();
  // Queues `data` as one message ("data: <data>\n\n") for every client.
  void Publish(std::string_view data);
  // Keep-alive comments and the drop of clients that stopped taking bytes.
  void Tick(std::chrono::steady_clock::time_point now);
  void Close();
  size_t Clients();

  class Client final : public StreamSource {
   public:
    size_t Take(char* out, size_t room) override;
    bool Ended() const override { return ended_; }
    bool Dropped() const { return dropped_; }
    size_t QueuedBytes() const { return queuedBytes_; }

   private:
    friend class EventStream;
    void Queue(std::shared_ptr<const std::string> message);
    void End(bool drop);

    std::deque<std::shared_ptr<const std::string>> queue_;
    size_t taken_ = 0;  // of the front message
    size_t queuedBytes_ = 0;
    std::chrono::steady_clock::time_point lastTake_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastQueued_ = lastTake_;
    bool ended_ = false;
    bool dropped_ = false;
  };

 private:
  // Live clients; the server's answers own them.
  std::vector<std::shared_ptr<Client>> Live();

  std::vector<std::weak_ptr<Client>> clients_;
  bool closed_ = false;
};

}  // namespace Zorv::Host
