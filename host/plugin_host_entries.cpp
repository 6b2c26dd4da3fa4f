/*
 * Gives the C function table of PluginHost plain static entries whose signatures match
 * HostFunctions. Each entry finds its host from the table pointer and does nothing for a null
 * pointer. Guard raises depth_ for the length of the call, releases the response held from the
 * previous SendRequest, runs the host member of the same name, and turns any exception into a
 * Fault. This keeps exceptions from crossing back to the plug-in. OnResourceEvent reads depth_ to
 * queue rather than deliver events raised during an entry.
 */
#include <exception>
#include <string>

#include "host/plugin_host.h"

// The C entries of PluginHost's function table. Each finds its host from the
// table, keeps exceptions on the host's side of the boundary and forwards to
// the host's member of the same name.

namespace Zorv::Host {
namespace {

// Counts a running host function, so that what it causes is queued.
class Nested {
 public:
  // The decrement in the destructor restores depth_ on every way out of Guard, including an
  // exception. Copies are deleted so that one increment is never undone twice.
  explicit Nested(int& depth) : depth_(depth) { ++depth_; }
  ~Nested() { --depth_; }
  Nested(const Nested&) = delete;
  Nested& operator=(const Nested&) = delete;

 private:
  int& depth_;
};

}  // namespace

struct HostEntries {
  static PluginHost* From(const HostFunctions* self) {
    // The table pointer is read as a PluginHost::Table, so the plug-in must pass back the very
    // table the host gave it.
    return self ? reinterpret_cast<const PluginHost::Table*>(self)->host : nullptr;
  }

  template <typename Body>
  static void Guard(const HostFunctions* self, const char* entry, Body body) {
    PluginHost* host = From(self);
    if (!host) return;
    Nested nested(host->depth_);
    try {
      // This runs inside the try for every entry, Log included, so a failing release is reported
      // like any other exception.
      host->response_.Release();
      body(*host);
    } catch (const std::exception& e) {
      host->Fault(std::string(entry) + ": exception: " + e.what());
    } catch (...) {
      host->Fault(std::string(entry) + ": unknown exception");
    }
  }

  static void CallFunction(const HostFunctions* self, CallResult* result, const CallRecord* call) {
    Guard(self, "CallFunction", [&](PluginHost& host) { host.CallFunction(result, call); });
  }
  static void SendRequest(const HostFunctions* self, const HostRequestRecord* request,
                          HostResponseRecord* response) {
    Guard(self, "SendRequest", [&](PluginHost& host) { host.SendRequest(request, response); });
  }
  static void SendEvent(const HostFunctions* self, const EventRecord* event) {
    Guard(self, "SendEvent", [&](PluginHost& host) { host.SendEvent(event); });
  }
  static void SubscribeEvent(const HostFunctions* self, const char* name, uint32_t hostHandle,
                             HostEventCallback callback, void* context, uint32_t flag) {
    Guard(self, "SubscribeEvent", [&](PluginHost& host) {
      host.SubscribeEvent(name, hostHandle, callback, context, flag);
    });
  }
  static void UnsubscribeEvent(const HostFunctions* self, const char* name, uint32_t hostHandle) {
    Guard(self, "UnsubscribeEvent",
          [&](PluginHost& host) { host.UnsubscribeEvent(name, hostHandle); });
  }
  static void ScheduleCallback(const HostFunctions* self, const char* name,
                               HostTimerCallback callback, void* context, double delaySeconds,
                               uint32_t) {
    Guard(self, "ScheduleCallback",
          [&](PluginHost& host) { host.ScheduleCallback(name, callback, context, delaySeconds); });
  }
  static void YieldToHost(const HostFunctions* self) {
    Guard(self, "YieldToHost", [&](PluginHost& host) { host.YieldToHost(); });
  }
  // The unnamed argument is ignored; only the description reaches the host.
  static void BeginWait(const HostFunctions* self, const char* description, uint32_t) {
    Guard(self, "BeginWait", [&](PluginHost& host) { host.BeginWait(description); });
  }
  static void EndWait(const HostFunctions* self) {
    Guard(self, "EndWait", [&](PluginHost& host) { host.EndWait(); });
  }
  static void Log(const HostFunctions* self, int32_t level, const char* message) {
    Guard(self, "Log", [&](PluginHost& host) { host.Log(level, message); });
  }
};

HostFunctions PluginHost::EntryTable() {
  // Aggregate initialization is positional, so this order must match the order of the
  // HostFunctions members.
  return HostFunctions{HostEntries::CallFunction,     HostEntries::SendRequest,
                       HostEntries::SendEvent,        HostEntries::SubscribeEvent,
                       HostEntries::UnsubscribeEvent, HostEntries::ScheduleCallback,
                       HostEntries::YieldToHost,      HostEntries::BeginWait,
                       HostEntries::EndWait,          HostEntries::Log};
}

}  // namespace Zorv::Host
