// What the console page reads besides the plug-in's own routes and events:
// the game records zorv-host knows of (GET /zorv-host/v1/records), and the
// host's log lines and telemetry as messages of the event stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "binding/binding_property.h"
#include "host/plugin_host.h"
#include "host/ring_buffer.h"

namespace Zorv::Host {

struct TelemetryEntry;

inline constexpr char kLogMessageName[] = "zorv-host/log";
inline constexpr char kTelemetryMessageName[] = "zorv-host/telemetry";

// The games whose records the plug-in announced (events at
// /pex-replays/v1/metadata/<id>) and the replay files of its folder.
// Promises: at most kMaxGames games are remembered, the newest; the list
// reads the records from the plug-in when asked, so it is current whatever
// a client missed.
class RecordIndex {
 public:
  static constexpr size_t kMaxGames = 2000;

  // Remembers the game of a metadata event's URI; other URIs are ignored.
  void Note(std::string_view uri);
  // Remembers the game that a plug-in call the plug-in accepted names
  // ("/pex-replays/v<n>/metadata/<id>..." or "/pex-replays/v<n>/trecs/<id>/..."):
  // a record made without an event (metadata created) is listed too.
  void NoteCall(std::string_view path);
  // [{gameId, state, downloadProgress, file}] by game id: each game noted or
  // with a file "<platform>-<gameId>.trec" in the plug-in's replay folder,
  // with the plug-in's record (state null when it has none) and the file's
  // path (null when there is none).
  BindingProperty List(PluginHost& host) const;

 private:
  void Add(uint64_t game);

  std::deque<uint64_t> order_;
  std::set<uint64_t> games_;
};

// The log lines and telemetry entries added since the last Flush, each as
// one event-stream message {"name", "uri", "eventType": "Create", "data"}
// whose data is the entry as GET /zorv-host/v1/log or /telemetry gives it.
class JournalFeed {
 public:
  // Starts after what the buffers hold now.
  JournalFeed(const RingBuffer<LogEntry>& logs, const RingBuffer<TelemetryEntry>& telemetry);
  // Hands each new entry's message to `publish` when `listening`, else
  // only moves past them.
  void Flush(const RingBuffer<LogEntry>& logs, const RingBuffer<TelemetryEntry>& telemetry,
             bool listening, const std::function<void(const std::string&)>& publish);

 private:
  uint64_t nextLog_;
  uint64_t nextTelemetry_;
};

}  // namespace Zorv::Host
