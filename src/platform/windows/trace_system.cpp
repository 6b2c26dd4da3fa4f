/*
 * Loads the system's event-tracing functions from Advapi32.dll at run time and wraps them in a
 * TraceSystem. OpenTraceSystem resolves EventRegister, EventWrite and EventUnregister and hands
 * them, with the library, to WindowsTraceSystem, which frees the library when destroyed. Each
 * Register stores an Enabler holding the caller's callback and context; the system calls
 * OnEnableRequest with it, which forwards to the caller. Provider ids and event descriptors are
 * copied byte for byte into the system's own layouts.
 */
#include "platform/trace_system.h"

#include <windows.h>

#include <evntprov.h>

#include <cstring>
#include <vector>

namespace Zorv::Platform {
namespace {

using EventRegisterFunction = ULONG(WINAPI*)(LPCGUID, PENABLECALLBACK, PVOID, PREGHANDLE);
using EventWriteFunction = ULONG(WINAPI*)(REGHANDLE, PCEVENT_DESCRIPTOR, ULONG,
                                          PEVENT_DATA_DESCRIPTOR);
using EventUnregisterFunction = ULONG(WINAPI*)(REGHANDLE);

// The byte copies in Register and Write rely on these layouts having the same size.
static_assert(sizeof(TraceGuid) == sizeof(GUID));
static_assert(sizeof(TraceEventDescriptor) == sizeof(EVENT_DESCRIPTOR));

// What a registration's enable callback forwards to; lives as long as the
// system object, beyond the registration's end.
struct Enabler {
  TraceEnableFunction enable;
  void* context;
};

void NTAPI OnEnableRequest(LPCGUID, ULONG isEnabled, UCHAR level, ULONGLONG matchAnyKeyword,
                           ULONGLONG matchAllKeyword, PEVENT_FILTER_DESCRIPTOR, PVOID context) {
  const Enabler* enabler = static_cast<const Enabler*>(context);
  enabler->enable(enabler->context, isEnabled, level, matchAnyKeyword, matchAllKeyword);
}

template <typename Function>
Function Take(HMODULE library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

class WindowsTraceSystem final : public TraceSystem {
 public:
  WindowsTraceSystem(HMODULE library, EventRegisterFunction eventRegister,
                     EventWriteFunction eventWrite, EventUnregisterFunction eventUnregister)
      : library_(library),
        register_(eventRegister),
        write_(eventWrite),
        unregister_(eventUnregister) {}
  ~WindowsTraceSystem() override { ::FreeLibrary(library_); }

  bool Register(const TraceGuid& provider, TraceEnableFunction enable, void* context,
                uint64_t& handle) override {
    // The Enabler is held by unique_ptr so its address stays fixed while the vector grows; the
    // system keeps that address as its callback context, and Unregister leaves it in place.
    enablers_.push_back(std::make_unique<Enabler>(Enabler{enable, context}));
    GUID id;
    std::memcpy(&id, &provider, sizeof id);
    REGHANDLE registered = 0;
    if (register_(&id, &OnEnableRequest, enablers_.back().get(), &registered) != ERROR_SUCCESS) {
      // A refused registration drops its Enabler again, so only accepted ones are kept.
      enablers_.pop_back();
      return false;
    }
    handle = registered;
    return true;
  }

  void Write(uint64_t handle, const TraceEventDescriptor& event,
             std::span<const TraceDataPiece> data) override {
    EVENT_DESCRIPTOR descriptor;
    std::memcpy(&descriptor, &event, sizeof descriptor);
    std::vector<EVENT_DATA_DESCRIPTOR> pieces(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
      // Each piece points at the caller's bytes without copying them, so they must stay alive
      // until write_ returns.
      EventDataDescCreate(&pieces[i], data[i].data, data[i].size);
    }
    write_(handle, &descriptor, static_cast<ULONG>(pieces.size()), pieces.data());
  }

  void Unregister(uint64_t handle) override { unregister_(handle); }

 private:
  HMODULE library_;
  EventRegisterFunction register_;
  EventWriteFunction write_;
  EventUnregisterFunction unregister_;
  std::vector<std::unique_ptr<Enabler>> enablers_;
};

}  // namespace

std::unique_ptr<TraceSystem> OpenTraceSystem() {
  HMODULE library = ::LoadLibraryW(L"Advapi32.dll");
  if (!library) return nullptr;
  const auto eventRegister = Take<EventRegisterFunction>(library, "EventRegister");
  const auto eventWrite = Take<EventWriteFunction>(library, "EventWrite");
  const auto eventUnregister = Take<EventUnregisterFunction>(library, "EventUnregister");
  // A library lacking any one of the three functions counts as no tracing at all, and is released.
  if (!eventRegister || !eventWrite || !eventUnregister) {
    ::FreeLibrary(library);
    return nullptr;
  }
  return std::make_unique<WindowsTraceSystem>(library, eventRegister, eventWrite, eventUnregister);
}

}  // namespace Zorv::Platform
