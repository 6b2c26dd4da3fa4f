// The operating system's event tracing, as the module's providers use it:
// register a provider under its id with an enable callback, write events of
// it, unregister it. Systems without such a facility have none.
//
//   std::unique_ptr<TraceSystem> system = OpenTraceSystem();  // null: tracing is off
//   uint64_t handle = 0;
//   if (system && system->Register(kId, &OnEnable, this, handle)) system->Write(handle, event,
//   data);
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace Zorv::Platform {

// A provider's id, laid out as the system's 128-bit GUID.
struct TraceGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

// What the system needs to know of one event, laid out as its event descriptor.
struct TraceEventDescriptor {
  uint16_t id;
  uint8_t version;
  uint8_t channel;
  uint8_t level;
  uint8_t opcode;
  uint16_t task;
  uint64_t keyword;
};

// One piece of an event's data, written in order.
struct TraceDataPiece {
  const void* data;
  uint32_t size;
};

// Called by the system, on a thread of its own, when a tracing session
// disables (isEnabled 0), enables (1) or asks a state capture of (2) the
// provider registered with `context`.
using TraceEnableFunction = void (*)(void* context, uint32_t isEnabled, uint8_t level,
                                     uint64_t matchAnyKeyword, uint64_t matchAllKeyword);

class TraceSystem {
 public:
  virtual ~TraceSystem() = default;
  // Registers a provider. `enable` may be called before Register returns,
  // so `context` must be ready for it. False, with `handle` unset, when the
  // system refused.
  virtual bool Register(const TraceGuid& provider, TraceEnableFunction enable, void* context,
                        uint64_t& handle) = 0;
  virtual void Write(uint64_t handle, const TraceEventDescriptor& event,
                     std::span<const TraceDataPiece> data) = 0;
  // After it returns, the provider's enable function is not called again.
  virtual void Unregister(uint64_t handle) = 0;
};

// The system's tracing, or null when the system has none, or its library or
// one of the three functions is missing.
std::unique_ptr<TraceSystem> OpenTraceSystem();

}  // namespace Zorv::Platform
