/*
 * Implements the event fan-out. clients_ holds weak pointers, and Live prunes expired or ended
 * ones before each operation, so slot counts follow the server's ownership. Publish frames a
 * message once and queues the shared string on each client, and Tick drives keep-alives and stall
 * drops. The server drains each client through Take, which tracks a partly sent front message with
 * taken_.
 */
#include "zorv-host/event_stream.h"

#include <algorithm>
#include <cstring>

namespace Zorv::Host {

namespace {

// A server-sent-events comment frame: a line starting with ':' that clients ignore, ended by a
// blank line.
std::shared_ptr<const std::string> Comment(std::string_view text) {
  return std::make_shared<const std::string>(": " + std::string(text) + "\n\n");
}

}  // namespace

std::vector<std::shared_ptr<EventStream::Client>> EventStream::Live() {
  std::vector<std::shared_ptr<Client>> live;
  live.reserve(clients_.size());
  std::erase_if(clients_, [&](const std::weak_ptr<Client>& weak) {
    std::shared_ptr<Client> client = weak.lock();
    if (!client || client->ended_) return true;
    live.push_back(std::move(client));
    return false;
  });
  return live;
}

std::shared_ptr<EventStream::Client> EventStream::Join() {
  // Live runs first, so ended or released clients no longer count against kMaxClients.
  if (closed_ || Live().size() >= kMaxClients) return nullptr;
  auto client = std::make_shared<Client>();
  client->Queue(Comment("zorv-host events"));
  clients_.push_back(client);
  return client;
}

void EventStream::Publish(std::string_view data) {
  std::vector<std::shared_ptr<Client>> live = Live();
  if (live.empty()) return;
  std::string text;
  text.reserve(data.size() + 8);
  text.append("data: ").append(data).append("\n\n");
  const auto message = std::make_shared<const std::string>(std::move(text));
  for (const auto& client : live) {
    // A message that would push the queue past kClientBudget drops the client instead of being
    // queued. With 8 MiB minus 10 bytes already queued, a 20-byte message drops it.
    if (client->queuedBytes_ + message->size() > kClientBudget)
      client->End(true);
    else
      client->Queue(message);
  }
}

void EventStream::Tick(std::chrono::steady_clock::time_point now) {
  for (const auto& client : Live()) {
    // While bytes wait, lastTake_ measures the stall. Queue resets it when the queue goes from
    // empty to non-empty, so idle time before bytes arrived does not count toward kDrainPatience.
    if (client->queuedBytes_ != 0) {
      if (now - client->lastTake_ >= kDrainPatience) client->End(true);
    } else if (now - std::max(client->lastTake_, client->lastQueued_) >= kKeepAliveEvery) {
      static const auto kKeepAlive = Comment("keep-alive");
      client->Queue(kKeepAlive);
    }
  }
}

void EventStream::Close() {
  closed_ = true;
  for (const auto& client : Live()) client->End(false);
  clients_.clear();
}

size_t EventStream::Clients() {
  return Live().size();
}

void EventStream::Client::Queue(std::shared_ptr<const std::string> message) {
  if (queuedBytes_ == 0) lastTake_ = std::chrono::steady_clock::now();
  queuedBytes_ += message->size();
  queue_.push_back(std::move(message));
  lastQueued_ = std::chrono::steady_clock::now();
  More();
}

// A dropped client's queue is discarded and Drop is called. An orderly end keeps the queue and
// calls More, so the remaining bytes can still be taken before Ended is seen.
void EventStream::Client::End(bool drop) {
  if (ended_) return;
  ended_ = true;
  if (drop) {
    dropped_ = true;
    queue_.clear();
    queuedBytes_ = 0;
    taken_ = 0;
    Drop();
  } else {
    More();
  }
}

// Copies across message boundaries until `room` is full; a message only partly copied stays at the
// front, with taken_ marking where to resume.
size_t EventStream::Client::Take(char* out, size_t room) {
  size_t written = 0;
  while (written < room && !queue_.empty()) {
    const std::string& front = *queue_.front();
    const size_t n = std::min(room - written, front.size() - taken_);
    std::memcpy(out + written, front.data() + taken_, n);
    written += n;
    taken_ += n;
    queuedBytes_ -= n;
    if (taken_ == front.size()) {
      queue_.pop_front();
      taken_ = 0;
    }
  }
  if (written != 0) lastTake_ = std::chrono::steady_clock::now();
  return written;
}

}  // namespace Zorv::Host
