/*
 * Tests EventTracing against FakeTraceSystem, which records every registration, write and
 * unregistration in a TraceJournal that outlives both objects. Start registers four providers
 * once; enable requests, arriving through the registered callback or through OnEnableRequest,
 * decide which events WriteText passes on; destroying EventTracing unregisters each handle.
 * Payloads are compared byte for byte, a thread-name event being a 32-bit thread id followed by
 * zero-terminated text.
 */
#include "logging/event_tracing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace Zorv {
namespace {

using Platform::TraceDataPiece;
using Platform::TraceEnableFunction;
using Platform::TraceEventDescriptor;
using Platform::TraceGuid;

// What the fake system saw, kept apart from the fake so that it outlives it.
struct TraceJournal {
  // One recorded Write call: the handle it went to, the event id and the joined payload.
  struct Written {
    uint64_t handle;
    uint16_t eventId;
    std::string bytes;  // the data pieces, one after the other
  };
  std::vector<TraceGuid> registered;
  std::vector<uint64_t> unregistered;
  std::vector<Written> written;
  // The callback and context of each registration, indexed by registration order, so a test can
  // call back exactly as the system would.
  std::vector<std::pair<TraceEnableFunction, void*>> enablers;
};

// Stands in for the system's tracing: hands out handles 100, 101, ...;
// refuses the providers in `refused` (by registration order); enables,
// during its registration, the provider at `enabledAtRegistration`.
class FakeTraceSystem : public Platform::TraceSystem {
 public:
  // The default of -1 enables no provider at registration, and an empty set refuses none.
  FakeTraceSystem(TraceJournal& journal, int enabledAtRegistration = -1,
                  std::set<size_t> refused = {})
      : journal_(journal), enabledAt_(enabledAtRegistration), refused_(std::move(refused)) {}
  bool Register(const TraceGuid& provider, TraceEnableFunction enable, void* context,
                uint64_t& handle) override {
    const size_t index = journal_.registered.size();
    journal_.registered.push_back(provider);
    // Recorded even for a refused provider, so that journal indexes always match registration
    // order.
    journal_.enablers.push_back({enable, context});
    if (refused_.contains(index)) return false;
    // Enables at level 4 with both masks 0, which lets the thread-name event through but not the
    // level-5 message.
    if (static_cast<int>(index) == enabledAt_) enable(context, 1, 4, 0, 0);
    // A refused index takes no handle but still advances the count, so the handles that follow
    // skip its number.
    handle = 100 + index;
    return true;
  }
  void Write(uint64_t handle, const TraceEventDescriptor& event,
             std::span<const TraceDataPiece> data) override {
    std::string bytes;
    for (const TraceDataPiece& piece : data) {
      // Joins the pieces so that a test can compare the whole payload as one string.
      bytes.append(static_cast<const char*>(piece.data), piece.size);
    }
    journal_.written.push_back({handle, event.id, bytes});
  }
  void Unregister(uint64_t handle) override { journal_.unregistered.push_back(handle); }

 private:
  TraceJournal& journal_;
  int enabledAt_;
  std::set<size_t> refused_;
};

// Builds the expected thread-name payload: the thread id's raw bytes in native order, then the
// text, then its zero terminator.
std::string ThreadAndText(uint32_t thread, const std::string& text) {
  std::string bytes(reinterpret_cast<const char*>(&thread), sizeof thread);
  return bytes + text + '\0';
}

TEST(EventTracingTest, WithoutTheSystemNothingIsRegisteredOrWritten) {
  // With a null system, Start, enable requests and writes must each do nothing.
  EventTracing tracing(nullptr);
  tracing.Start(7);
  tracing.OnEnableRequest(EventTracing::kMain, 1, 0, ~0ull, 0);
  tracing.WriteText(EventTracing::kMain, EventTracing::kMessageEvent, 7, "text");
  SUCCEED() << "no system to call: nothing to crash on";
}

TEST(EventTracingTest, StartRegistersFourProvidersAndWritesTheMainThreadWhenEnabled) {
  TraceJournal journal;
  {
    EventTracing tracing(std::make_unique<FakeTraceSystem>(journal, 0));
    // The thread id does not fit in 32 bits; the expected payload carries only 0x42, its low 32
    // bits.
    tracing.Start(0x1'0000'0042);
    // A second Start must neither register again nor write again, which the counts of four and one
    // below confirm.
    tracing.Start(0x43);  // once only
    ASSERT_EQ(journal.registered.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      for (size_t j = i + 1; j < 4; ++j) {
        // Each of the four providers must register under its own id.
        EXPECT_NE(std::memcmp(&journal.registered[i], &journal.registered[j], sizeof(TraceGuid)), 0)
            << "providers " << i << " and " << j << " share an id";
      }
    }
    ASSERT_EQ(journal.written.size(), 1u);
    // The main provider registered first, so it got handle 100; the thread-name event has id 1.
    EXPECT_EQ(journal.written[0].handle, 100u);
    EXPECT_EQ(journal.written[0].eventId, 1u);
    EXPECT_EQ(journal.written[0].bytes, ThreadAndText(0x42, "Main thread"));
    EXPECT_TRUE(journal.unregistered.empty());
  }
  // Leaving the scope destroys EventTracing, which unregisters all four handles in registration
  // order.
  EXPECT_EQ(journal.unregistered, (std::vector<uint64_t>{100, 101, 102, 103}));
}

TEST(EventTracingTest, AMainProviderNotEnabledAtStartWritesNothing) {
  TraceJournal journal;
  // Index 1 enables the logging provider at registration, so the main provider stays off and
  // nothing is written.
  EventTracing tracing(std::make_unique<FakeTraceSystem>(journal, 1));
  tracing.Start(5);
  EXPECT_TRUE(journal.written.empty());
  EXPECT_TRUE(tracing.IsEnabled(EventTracing::kLogging, EventTracing::kThreadNameEvent));
}

// Each event is enabled by its level against the provider's (0: any level)
// and its keyword against the masks (0: always); a disable clears it all.
TEST(EventTracingTest, AnEnableRequestEnablesTheEventsItsLevelAndMasksLetThrough) {
  struct Case {
    const char* name;
    uint32_t isEnabled;
    uint8_t level;
    uint64_t any;
    uint64_t all;
    bool threadName;  // level 4, keyword 0
    bool message;     // level 5, keyword 1
  };
  const Case cases[] = {
      {"level 0 lets every level through", 1, 0, 1, 0, true, true},
      {"level 5 lets both through", 1, 5, 1, 0, true, true},
      {"level 4 keeps the verbose message out", 1, 4, 1, 0, true, false},
      {"level 3 keeps both out", 1, 3, 1, 0, false, false},
      {"a keyword outside the any-mask", 1, 0, 2, 0, true, false},
      {"the all-mask asks bits the keyword lacks", 1, 0, 1, 3, true, false},
      {"the all-mask within the keyword", 1, 0, 3, 1, true, true},
      {"a state capture counts as enabled", 2, 0, 1, 0, true, true},
      {"a disable request", 0, 5, 1, 0, false, false},
  };
  TraceJournal journal;
  EventTracing tracing(std::make_unique<FakeTraceSystem>(journal));
  tracing.Start(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same all-on state, so the disable case shows that a disable
    // clears events that were on.
    tracing.OnEnableRequest(EventTracing::kJobs, 1, 0, ~0ull, 0);  // all on, then the case
    tracing.OnEnableRequest(EventTracing::kJobs, c.isEnabled, c.level, c.any, c.all);
    EXPECT_EQ(tracing.IsEnabled(EventTracing::kJobs, EventTracing::kThreadNameEvent), c.threadName);
    EXPECT_EQ(tracing.IsEnabled(EventTracing::kJobs, EventTracing::kMessageEvent), c.message);
    // The memory provider is never enabled in this test.
    EXPECT_FALSE(tracing.IsEnabled(EventTracing::kMemory, EventTracing::kThreadNameEvent))
        << "another provider is untouched";
  }
}

TEST(EventTracingTest, EventsCarryTheirTextWithItsZeroOrNullAndOnlyWhileEnabled) {
  TraceJournal journal;
  // Refuses the provider registered at index 3, which is the memory provider.
  EventTracing tracing(std::make_unique<FakeTraceSystem>(journal, -1, std::set<size_t>{3}));
  tracing.Start(1);
  // Through the callback the system was given, as the system would call it.
  auto [enable, context] = journal.enablers[EventTracing::kLogging];
  // Enables the logging provider at any level with any-mask 1.
  enable(context, 1, 0, 1, 0);
  tracing.WriteText(EventTracing::kLogging, EventTracing::kMessageEvent, 9, "hello");
  // A null text is written as the string NULL with its terminator, as the fifth recorded byte
  // checked below shows.
  tracing.WriteText(EventTracing::kLogging, EventTracing::kMessageEvent, 9, nullptr);
  // A thread-name event is prefixed with the thread id, unlike a message event.
  tracing.WriteText(EventTracing::kLogging, EventTracing::kThreadNameEvent, 9, "Worker");
  tracing.WriteText(EventTracing::kJobs, EventTracing::kMessageEvent, 9, "not enabled");
  // The refused provider is never written, even once enabled.
  tracing.OnEnableRequest(EventTracing::kMemory, 1, 0, 1, 0);
  tracing.WriteText(EventTracing::kMemory, EventTracing::kMessageEvent, 9, "refused");
  // A disable through the callback stops the following write.
  enable(context, 0, 0, 0, 0);
  tracing.WriteText(EventTracing::kLogging, EventTracing::kMessageEvent, 9, "disabled");

  ASSERT_EQ(journal.written.size(), 3u);
  // The length of 6 includes the zero terminator; a message event carries no thread id.
  EXPECT_EQ(journal.written[0].bytes, std::string("hello", 6));
  EXPECT_EQ(journal.written[0].eventId, 2u);
  // Handle 101 is the logging provider, the second one registered.
  EXPECT_EQ(journal.written[0].handle, 101u);
  EXPECT_EQ(journal.written[1].bytes, std::string("NULL", 5));
  EXPECT_EQ(journal.written[2].bytes, ThreadAndText(9, "Worker"));
}

}  // namespace
}  // namespace Zorv
