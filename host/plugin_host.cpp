/*
 * Builds a PluginHost from its options, supplying its own virtual clock and fake transport when
 * none is given. It then drives the plug-in's lifecycle: Load opens a library and hands its entry
 * function to Attach for the registration handshake, and Initialize, Shutdown and Unload follow.
 * These are guarded by the registered_, initialized_ and shutDown_ flags and by depth_, which
 * refuses teardown while a host function is on the stack.
 */
#include "host/plugin_host.h"

#include <cstdio>
#include <cstring>

#include "host/system/shared_library.h"
#include "logging/log_level.h"

// PluginHost's construction and the plug-in's lifecycle: loading and
// registering it, initialising it, shutting it down and closing its library;
// and the log it writes through the host.

namespace Zorv::Host {
namespace {

std::string VersionText(uint32_t major, uint32_t minor, uint32_t patch) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// The module's version fits the host when the majors agree and the module
// needs no later minor or patch than the host has.
bool Fits(const PluginRegistration& answer, const HostVersion& host) {
  if (answer.major != host.major) return false;
  // With a 2.5.3 host, 2.4.9, 2.5.1 and 2.5.3 fit, while 2.5.4, 2.6.0 and any 1.x or 3.x do not.
  if (answer.minor != host.minor) return answer.minor < host.minor;
  return answer.patch <= host.patch;
}

}  // namespace

// Members initialise in declaration order, and ownClock_ and ownTransport_ come before clock_ and
// transport_, so those pointers can take their addresses; timers_ reads *clock_ after it is set.
PluginHost::PluginHost(Options options)
    : options_(options),
      ownClock_(options.clock ? nullptr : std::make_unique<VirtualClock>()),
      ownTransport_(options.transport ? nullptr : std::make_unique<FakeHttpTransport>()),
      clock_(options.clock ? options.clock : ownClock_.get()),
      transport_(options.transport ? options.transport : ownTransport_.get()),
      ledger_(std::make_shared<CallLedger>()),
      resources_([this](const std::string& name, const BindingProperty& payload) {
        OnResourceEvent(name, payload);
      }),
      timers_(*clock_),
      hostTimers_(*clock_),
      serviceProxy_(ServiceProxyServer::Hooks{
          [this](const std::string& name, uint64_t hostHandle, const BindingProperty& payload) {
            // A payload with a non-empty "error" counts as a failed upstream call, and the answer
            // is delivered either way.
            if (!payload.find("error").asString().empty()) ++upstreamFailures_;
            bus_.DeliverTo(name, hostHandle, payload);
          },
          [this](std::chrono::nanoseconds delay, std::function<void()> action) {
            // The delay becomes floating-point seconds, the unit the host timers are scheduled in;
            // 1500 ms becomes 1.5.
            hostTimers_.Schedule(kServiceProxyUuidEvent, std::move(action),
                                 std::chrono::duration<double>(delay).count());
          },
          [this](std::function<void()> action) { OnYield(std::move(action)); }}) {
  resources_.Handle(HOST_METHOD_POST, kServiceProxyUuidRequestPath,
                    [this](const CallRequest& request) { return serviceProxy_.Handle(request); });
  // The plug-in is handed the address of table_.functions through hostApi_, and table_.host must
  // be set before any entry runs.
  table_.functions = EntryTable();
  table_.host = this;
  hostApi_.functions = &table_.functions;
  for (auto* ring : {&unsubscribed_, &waitDescriptions_, &faults_})
    ring->SetCapacity(options_.keep);
  events_.SetCapacity(options_.keep);
  logs_.SetCapacity(options_.keep);
  resources_.SetKeep(options_.keep);
  timers_.SetKeep(options_.keep);
  hostTimers_.SetKeep(options_.keep);
  serviceProxy_.SetKeep(options_.keep);
  if (ownTransport_) ownTransport_->SetKeep(options_.keep);
  work_.SetErrorSink([this](const std::string& what) { Fault("work item: exception: " + what); });
}

PluginHost::~PluginHost() {
  Unload();
}

void PluginHost::Unload() {
  if (depth_ > 0) {
    Fault("Unload: refused inside a host function");
    return;
  }
  // Shuts down only a registered plug-in that is still running; the library is closed in every
  // case that gets this far.
  if (registered_ && !shutDown_) Shutdown();
  CloseLibrary();
}

// ---- Lifecycle ----------------------------------------------------------------------------------

std::string PluginHost::Load(const std::string& path, HostVersion version,
                             const std::string& entryName) {
  if (library_ || registered_) return "a plug-in is loaded already";
  std::string why;
  library_ = OpenSharedLibrary(path, why);
  if (!library_) return "cannot load " + path + ": " + why;
  auto entry = reinterpret_cast<PluginEntryFunction>(FindSymbol(library_, entryName.c_str()));
  if (!entry) {
    CloseLibrary();
    return path + " has no entry function " + entryName;
  }
  std::string error = Attach(entry, version);
  if (!error.empty()) CloseLibrary();
  return error;
}

std::string PluginHost::Attach(PluginEntryFunction entry, HostVersion version) {
  if (registered_) return "a plug-in is loaded already";
  if (!entry) return "no entry function";
  // Zeroed so that every field the plug-in leaves unset reads as zero or null; only the three
  // version words are filled in before the call.
  std::memset(&registration_, 0, sizeof(registration_));
  registration_.major = version.major;
  registration_.minor = version.minor;
  registration_.patch = version.patch;
  entry(&registration_);

  const PluginRegistration& answer = registration_;
  const PluginCallbacks* callbacks = answer.callbacks;
  std::string error;
  if (!callbacks || !callbacks->Initialize || !callbacks->Shutdown || !callbacks->GetMemoryStats) {
    error = "the plug-in answered no callbacks";
  } else if (!answer.module) {
    error = "the plug-in answered no module";
  } else if (!Fits(answer, version)) {
    error = "the plug-in's API " + VersionText(answer.major, answer.minor, answer.patch) +
            " does not fit the host's " + VersionText(version.major, version.minor, version.patch);
  }
  if (error.empty()) {
    registered_ = true;
    return error;
  }
  // A refused plug-in that did answer a module and a Shutdown callback gets that callback, and
  // then the record is cleared so none of its pointers is used later.
  if (callbacks && callbacks->Shutdown && answer.module) callbacks->Shutdown(answer.module);
  std::memset(&registration_, 0, sizeof(registration_));
  return error;
}

bool PluginHost::Initialize(uint32_t hostHandle) {
  if (!registered_ || shutDown_ || initialized_) {
    Fault("Initialize: no plug-in to initialise");
    return false;
  }
  // Set before the plug-in's Initialize runs, so host functions it calls from inside pass Running;
  // a plug-in that refuses still counts as initialised, which bars a second Initialize.
  hostApi_.hostHandle = hostHandle;
  initialized_ = true;
  return registration_.callbacks->Initialize(registration_.module, &hostApi_) != 0;
}

bool PluginHost::Shutdown() {
  if (!registered_ || shutDown_) return false;
  if (depth_ > 0) {
    // The plug-in's own frames are below this one: shutting it down (or
    // closing its library) now would pull the module out from under them.
    Fault("Shutdown: refused inside a host function");
    return false;
  }
  registration_.callbacks->Shutdown(registration_.module);
  // The flag and the zeroed record make MemoryStats and later entries skip the plug-in;
  // registered_ stays true, so a later Unload does not call Shutdown again.
  shutDown_ = true;
  std::memset(&registration_, 0, sizeof(registration_));
  bus_.Clear();
  timers_.Clear();
  hostTimers_.Clear();
  yieldActions_.clear();
  // Freeing the held SendRequest answer ends the last pointers that were handed to the plug-in.
  response_.Release();
  return true;
}

std::array<uint32_t, ZORV_MEMORY_STATS_WORDS> PluginHost::MemoryStats() {
  // All words stay zero when no plug-in is registered or it has been shut down.
  std::array<uint32_t, ZORV_MEMORY_STATS_WORDS> words{};
  if (registered_ && !shutDown_) {
    registration_.callbacks->GetMemoryStats(registration_.module, words.data());
  }
  return words;
}

void* PluginHost::Symbol(const std::string& name) const {
  return FindSymbol(library_, name.c_str());
}

void PluginHost::CloseLibrary() {
  CloseSharedLibrary(library_);
  library_ = nullptr;
}

bool PluginHost::Running(const char* entry) {
  if (initialized_ && !shutDown_) return true;
  Fault(std::string(entry) + ": called while the plug-in is not running");
  return false;
}

// ---- Log ----------------------------------------------------------------------------------------

bool PluginHost::LogContains(std::string_view part) const {
  // Searches each kept entry's message rather than the rendered line, so level names do not match;
  // entries already dropped from the ring are not searched.
  for (const LogEntry& entry : logs_) {
    if (entry.message.find(part) != std::string::npos) return true;
  }
  return false;
}

void PluginHost::Log(int32_t level, const char* message) {
  LogEntry entry;
  entry.level = level;
  // A null message is logged as an empty one.
  entry.message = message ? message : "";
  entry.line = std::string(LogLevelName(static_cast<LogLevel>(level))) + "| " + entry.message;
  if (options_.echoLogs) std::fprintf(stderr, "%s\n", entry.line.c_str());
  logs_.push_back(std::move(entry));
}

}  // namespace Zorv::Host
