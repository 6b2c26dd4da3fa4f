// The module's event-tracing providers. Four providers with fixed ids are
// registered with the system's tracing; a tracing session enables each with
// a level and keyword masks, and an event is written only while that makes
// it enabled. Where the system has no tracing, nothing is registered and
// every event is off.
//
//   EventTracing tracing(Platform::OpenTraceSystem());
//   tracing.Start(Platform::CurrentThreadId());  // writes "Main thread" when enabled
//   tracing.WriteText(EventTracing::kMain, EventTracing::kThreadNameEvent, id, "Worker");
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/trace_system.h"

namespace Zorv {

class EventTracing {
 public:
  enum Provider : size_t { kMain, kLogging, kJobs, kMemory, kProviderCount };
  // Every provider's events, by index: a thread's name (thread id and text)
  // and a message (text).
  enum Event : size_t { kThreadNameEvent, kMessageEvent, kEventCount };

  // `system` null: tracing is off.
  explicit EventTracing(std::unique_ptr<Platform::TraceSystem> system);
  // Unregisters every provider that was registered.
  ~EventTracing();
  EventTracing(const EventTracing&) = delete;
  EventTracing& operator=(const EventTracing&) = delete;

  // Registers the providers (once; later calls do nothing). When the main
  // provider is enabled by then, writes its thread-name event with
  // `threadId` and "Main thread".
  void Start(uint64_t threadId);

  bool IsEnabled(Provider provider, Event event) const;

  // Writes `event` of `provider` when it is enabled: the thread id (as 32
  // bits, for the thread-name event only), then `text` with its terminating
  // zero, or "NULL" when `text` is null.
  void WriteText(Provider provider, Event event, uint64_t threadId, const char* text);

  // A session's request for `provider`, as the system's enable callback
  // passes it: 0 disables and clears the provider's level and masks; any
  // other value enables it with them. Any thread.
  void OnEnableRequest(Provider provider, uint32_t isEnabled, uint8_t level,
                       uint64_t matchAnyKeyword, uint64_t matchAllKeyword);

  static const Platform::TraceGuid& ProviderId(Provider provider);
  static const Platform::TraceEventDescriptor& Descriptor(Provider provider, Event event);

 private:
  struct ProviderState {
    EventTracing* owner = nullptr;
    Provider provider = kMain;
    uint64_t handle = 0;
    bool registered = false;
    bool enabled = false;
    uint8_t level = 0;
    uint64_t matchAnyKeyword = 0;
    uint64_t matchAllKeyword = 0;
    std::array<std::atomic<bool>, kEventCount> eventEnabled{};
  };
  static void EnableCallback(void* context, uint32_t isEnabled, uint8_t level,
                             uint64_t matchAnyKeyword, uint64_t matchAllKeyword);

  std::unique_ptr<Platform::TraceSystem> system_;
  std::mutex mutex_;  // guards the providers' level and masks
  std::array<ProviderState, kProviderCount> providers_;
  bool started_ = false;
};

}  // namespace Zorv
