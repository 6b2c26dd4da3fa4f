// The event stream's queues: what a client takes, the byte budget that drops
// a client that reads too little, the patience with one that reads nothing,
// keep-alive comments, and slots that come free with their clients.
#include "zorv-host/event_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace Zorv::Host {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// Everything the client has queued, taken in pieces of `piece` bytes.
std::string TakeAll(EventStream::Client& client, size_t piece = 7) {
  std::string out;
  std::string buffer(piece, '\0');
  while (const size_t n = client.Take(buffer.data(), buffer.size())) out.append(buffer, 0, n);
  return out;
}

struct Notes {
  int more = 0;
  int drops = 0;
  void Attach(EventStream::Client& client) {
    client.SetNotify({.more = [this] { ++more; }, .drop = [this] { ++drops; }});
  }
};

TEST(EventStreamTest, ClientsTakeEachMessageWholeAfterTheGreeting) {
  EventStream stream;
  const auto client = stream.Join();
  ASSERT_TRUE(client);
  Notes notes;
  notes.Attach(*client);
  stream.Publish(R"({"a":1})");
  stream.Publish("two");
  EXPECT_EQ(notes.more, 2);
  EXPECT_EQ(TakeAll(*client), ": zorv-host events\n\ndata: {\"a\":1}\n\ndata: two\n\n");
  EXPECT_EQ(client->QueuedBytes(), 0u);
  EXPECT_FALSE(client->Ended());

  stream.Publish("last");
  stream.Close();
  EXPECT_TRUE(client->Ended());
  EXPECT_EQ(TakeAll(*client), "data: last\n\n");  // what was queued still goes
  EXPECT_EQ(notes.drops, 0);
  EXPECT_EQ(stream.Join(), nullptr);
}

TEST(EventStreamTest, AClientOverItsBudgetIsDroppedAndTheOthersGoOn) {
  EventStream stream;
  const auto slow = stream.Join();
  const auto reader = stream.Join();
  ASSERT_TRUE(slow && reader);
  Notes slowNotes, readerNotes;
  slowNotes.Attach(*slow);
  readerNotes.Attach(*reader);
  const std::string big(1024 * 1024, 'x');
  size_t published = 0;
  while (!slow->Dropped() && published < 20) {
    stream.Publish(big);
    ++published;
    EXPECT_TRUE(TakeAll(*reader, 64 * 1024).ends_with("x\n\n"));
  }
  EXPECT_EQ(published, EventStream::kClientBudget / (big.size() + 8) + 1);
  EXPECT_TRUE(slow->Ended());
  EXPECT_EQ(slow->QueuedBytes(), 0u);  // its queue is let go at once
  EXPECT_EQ(slowNotes.drops, 1);
  EXPECT_EQ(readerNotes.drops, 0);
  EXPECT_EQ(stream.Clients(), 1u);
}

TEST(EventStreamTest, AClientThatTakesNothingIsDroppedAndAnIdleOneKeptAlive) {
  EventStream stream;
  const auto stalled = stream.Join();
  const auto idle = stream.Join();
  Notes stalledNotes;
  stalledNotes.Attach(*stalled);
  TakeAll(*idle);
  stream.Publish("m");
  TakeAll(*idle);
  const auto now = steady_clock::now();
  stream.Tick(now + seconds(5));
  EXPECT_FALSE(stalled->Dropped());
  EXPECT_EQ(idle->QueuedBytes(), 0u);

  stream.Tick(now + EventStream::kDrainPatience + seconds(1));
  EXPECT_TRUE(stalled->Dropped());
  EXPECT_EQ(stalledNotes.drops, 1);
  EXPECT_FALSE(idle->Ended());
  EXPECT_EQ(TakeAll(*idle), ": keep-alive\n\n");
}

TEST(EventStreamTest, ASlotIsFreeOnceItsClientIsGone) {
  EventStream stream;
  std::vector<std::shared_ptr<EventStream::Client>> clients;
  for (size_t i = 0; i < EventStream::kMaxClients; ++i) {
    clients.push_back(stream.Join());
    ASSERT_TRUE(clients.back());
  }
  EXPECT_EQ(stream.Join(), nullptr);
  clients.pop_back();  // the server released its answer
  EXPECT_NE(stream.Join(), nullptr);
}

}  // namespace
}  // namespace Zorv::Host
