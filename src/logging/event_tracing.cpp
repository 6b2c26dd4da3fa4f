/*
 * Registers four tracing providers with the platform trace system. Per provider and event, it
 * keeps an atomic flag saying whether a session currently wants that event. The system calls the
 * enable callback with a ProviderState pointer as context, which leads back to the owner and the
 * provider index. OnEnableRequest recomputes the flags under the mutex, and WriteText reads them
 * without a lock before building its data pieces. Only providers registered by Start ever write.
 */
#include "logging/event_tracing.h"

#include <cstring>

namespace Zorv {
namespace {

using Platform::TraceEventDescriptor;
using Platform::TraceGuid;

// Fixed for good: tracing sessions name the providers by these ids.
constexpr std::array<TraceGuid, EventTracing::kProviderCount> kProviderIds = {{
    {0x6f1c2a3e, 0x5b4d, 0x4e21, {0x9a, 0x07, 0x3c, 0x51, 0xd2, 0x8e, 0x41, 0x10}},
    {0x6f1c2a3e, 0x5b4d, 0x4e21, {0x9a, 0x07, 0x3c, 0x51, 0xd2, 0x8e, 0x41, 0x11}},
    {0x6f1c2a3e, 0x5b4d, 0x4e21, {0x9a, 0x07, 0x3c, 0x51, 0xd2, 0x8e, 0x41, 0x12}},
    {0x6f1c2a3e, 0x5b4d, 0x4e21, {0x9a, 0x07, 0x3c, 0x51, 0xd2, 0x8e, 0x41, 0x13}},
}};

// The same two events in every provider: id, version, channel, level
// (4 informational, 5 verbose), opcode, task, keyword.
constexpr std::array<TraceEventDescriptor, EventTracing::kEventCount> kEvents = {{
    {1, 0, 0, 4, 0, 0, 0x0},
    {2, 0, 0, 5, 0, 0, 0x1},
}};

// Level 0 passes every level, and a keyword of 0 passes any masks. Event 2 (level 5, keyword 0x1)
// fails at session level 4. At level 0 with any=0x1 and all=0 it passes, since (0x1 & 0) == 0.
bool EventPasses(const TraceEventDescriptor& event, uint8_t level, uint64_t any, uint64_t all) {
  const bool levelPasses = level == 0 || event.level <= level;
  const bool keywordPasses =
      event.keyword == 0 || ((event.keyword & any) != 0 && (event.keyword & all) == all);
  return levelPasses && keywordPasses;
}

}  // namespace

EventTracing::EventTracing(std::unique_ptr<Platform::TraceSystem> system)
    : system_(std::move(system)) {
  for (size_t i = 0; i < kProviderCount; ++i) {
    // Each state holds its owner and index because its address is the callback's context.
    providers_[i].owner = this;
    providers_[i].provider = static_cast<Provider>(i);
  }
}

EventTracing::~EventTracing() {
  // With no system, nothing was registered.
  if (!system_) return;
  for (ProviderState& state : providers_) {
    if (state.registered) system_->Unregister(state.handle);
  }
}

const TraceGuid& EventTracing::ProviderId(Provider provider) {
  return kProviderIds[provider];
}

const TraceEventDescriptor& EventTracing::Descriptor(Provider, Event event) {
  return kEvents[event];
}

void EventTracing::Start(uint64_t threadId) {
  if (!system_ || started_) return;
  // Set before registering, so a second call does nothing even if some registrations failed.
  started_ = true;
  for (ProviderState& state : providers_) {
    uint64_t handle = 0;
    // A failed registration skips only that provider; it stays unregistered and WriteText drops
    // its events.
    if (!system_->Register(kProviderIds[state.provider], &EnableCallback, &state, handle)) continue;
    state.handle = handle;
    state.registered = true;
  }
  // Written only if kMain was enabled during or before registration; otherwise WriteText drops it.
  WriteText(kMain, kThreadNameEvent, threadId, "Main thread");
}

bool EventTracing::IsEnabled(Provider provider, Event event) const {
  // The acquire load pairs with the release store in OnEnableRequest.
  return providers_[provider].eventEnabled[event].load(std::memory_order_acquire);
}

void EventTracing::WriteText(Provider provider, Event event, uint64_t threadId, const char* text) {
  const ProviderState& state = providers_[provider];
  if (!system_ || !state.registered || !IsEnabled(provider, event)) return;
  const char* written = text ? text : "NULL";
  // Only the low 32 bits of the id are written.
  const uint32_t thread = static_cast<uint32_t>(threadId);
  const Platform::TraceDataPiece pieces[] = {
      {&thread, sizeof thread},
      {written, static_cast<uint32_t>(std::strlen(written) + 1)},
  };
  // The thread-name event sends both pieces. The message event starts at the text piece and sends
  // that one alone.
  const bool withThread = event == kThreadNameEvent;
  system_->Write(
      state.handle, kEvents[event],
      std::span<const Platform::TraceDataPiece>(pieces + (withThread ? 0 : 1), withThread ? 2 : 1));
}

void EventTracing::OnEnableRequest(Provider provider, uint32_t isEnabled, uint8_t level,
                                   uint64_t matchAnyKeyword, uint64_t matchAllKeyword) {
  std::lock_guard<std::mutex> lock(mutex_);
  ProviderState& state = providers_[provider];
  state.enabled = isEnabled != 0;
  // Disabling zeroes the level and masks, so the stored state never keeps a stale session's
  // filter.
  state.level = state.enabled ? level : 0;
  state.matchAnyKeyword = state.enabled ? matchAnyKeyword : 0;
  state.matchAllKeyword = state.enabled ? matchAllKeyword : 0;
  // Every event's flag is recomputed on each request, so a new request fully replaces the previous
  // one.
  for (size_t i = 0; i < kEventCount; ++i) {
    const bool passes = state.enabled && EventPasses(kEvents[i], state.level, state.matchAnyKeyword,
                                                     state.matchAllKeyword);
    state.eventEnabled[i].store(passes, std::memory_order_release);
  }
}

void EventTracing::EnableCallback(void* context, uint32_t isEnabled, uint8_t level,
                                  uint64_t matchAnyKeyword, uint64_t matchAllKeyword) {
  // The context is the ProviderState address that Start passed to Register.
  ProviderState* state = static_cast<ProviderState*>(context);
  state->owner->OnEnableRequest(state->provider, isEnabled, level, matchAnyKeyword,
                                matchAllKeyword);
}

}  // namespace Zorv
