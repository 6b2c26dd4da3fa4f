/*
 * Builds the console's records list and its log and telemetry event messages. RecordIndex learns
 * game ids from metadata event URIs and accepted plug-in call paths, keeping a bounded,
 * insertion-ordered set. List merges those ids with ids parsed from replay file names in the
 * plug-in's folder, and asks the plug-in for each game's record at request time. JournalFeed keeps
 * the next sequence number of each ring buffer. On each Flush it turns the entries past that
 * number into JSON messages for the publish callback.
 */
#include "zorv-host/console_feed.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>

#include "binding/json_writer.h"
#include "zorv-host/http_front.h"

namespace Zorv::Host {

namespace {

constexpr std::string_view kMetadataPrefix = "/pex-replays/v1/metadata/";
// Folder entries looked at for one list: a folder of more files is read in part.
constexpr size_t kMaxFolderEntries = 100000;

// Accepts only a whole string of decimal digits: "", "12a", "-3" and values beyond uint64_t give
// nothing, since from_chars reports the leftover characters, the invalid input or the overflow.
std::optional<uint64_t> Decimal(std::string_view text) {
  uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The game of a replay file's name as the plug-in reads it:
// "<platform>-<digits>.trec", the extension in any case.
std::optional<uint64_t> GameOfFile(std::string_view name) {
  constexpr std::string_view kExtension = ".trec";
  const size_t hyphen = name.find('-');
  // The platform part must be non-empty, so "-5.trec" is refused; the size check keeps the
  // extension substr in range.
  if (hyphen == 0 || hyphen == std::string_view::npos || name.size() < kExtension.size())
    return std::nullopt;
  const std::string_view extension = name.substr(name.size() - kExtension.size());
  // Only the name's characters are lowered, so ".TREC" or ".Trec" matches the lower-case pattern.
  if (!std::equal(extension.begin(), extension.end(), kExtension.begin(),
                  [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
    return std::nullopt;
  const size_t end = name.size() - kExtension.size();
  // At least one character must lie between the first hyphen and the extension. "pc-.trec" is
  // refused, "pc-42.TREC" gives 42, and "pc-4-2.trec" gives nothing because "4-2" is not all
  // digits.
  if (end <= hyphen + 1) return std::nullopt;
  return Decimal(name.substr(hyphen + 1, end - hyphen - 1));
}

// Game id to the replay file's path, from the folder's regular files.
std::map<uint64_t, std::string> ReplayFiles(const std::string& folder) {
  namespace fs = std::filesystem;
  std::map<uint64_t, std::string> files;
  std::error_code error;
  // A missing or unreadable folder leaves `error` set and yields an empty map. An error while
  // advancing stops the scan with what was found so far.
  fs::directory_iterator it(folder, error);
  size_t seen = 0;
  for (; !error && it != fs::directory_iterator() && seen < kMaxFolderEntries;
       it.increment(error), ++seen) {
    const std::optional<uint64_t> game = GameOfFile(it->path().filename().string());
    std::error_code typeError;
    // Game 0 is skipped, as Add ignores it too; a failed type check counts as not a regular file.
    if (!game || *game == 0 || !it->is_regular_file(typeError)) continue;
    // Of several platforms' files of one game, the first name in order.
    const std::string path = it->path().string();
    auto [at, added] = files.emplace(*game, path);
    // Keeps the lexicographically smaller full path, so "a-7.trec" wins over "b-7.trec" whichever
    // order the directory yields them in.
    if (!added && path < at->second) at->second = path;
  }
  return files;
}

BindingProperty Message(std::string_view name, std::string_view uri, BindingProperty data) {
  BindingProperty message;
  message.field("name") = name;
  message.field("uri") = uri;
  message.field("eventType") = std::string_view("Create");
  message.field("data") = std::move(data);
  return message;
}

}  // namespace

void RecordIndex::Note(std::string_view uri) {
  // Takes only an id directly after the prefix with nothing following:
  // "/pex-replays/v1/metadata/42" notes 42, while ".../42/x" fails to parse and notes nothing.
  if (!uri.starts_with(kMetadataPrefix)) return;
  if (const std::optional<uint64_t> game = Decimal(uri.substr(kMetadataPrefix.size()))) Add(*game);
}

void RecordIndex::NoteCall(std::string_view path) {
  constexpr std::string_view kRoot = "/pex-replays/v";
  if (!path.starts_with(kRoot)) return;
  // "<n>/<kind>/<id>[/...]"
  std::string_view rest = path.substr(kRoot.size());
  // Skips the version digits up to the next '/'; with no '/' the whole rest is dropped and no kind
  // matches. For "/pex-replays/v1/trecs/9/file", rest becomes "/trecs/9/file" and the id is "9".
  rest.remove_prefix(std::min(rest.size(), rest.find('/')));
  for (const std::string_view kind : {"/metadata/", "/trecs/"}) {
    if (!rest.starts_with(kind)) continue;
    const std::string_view id = rest.substr(kind.size(), rest.find('/', kind.size()) - kind.size());
    if (const std::optional<uint64_t> game = Decimal(id)) Add(*game);
  }
}

void RecordIndex::Add(uint64_t game) {
  // Duplicates and 0 are ignored, so a re-noted game keeps its first place in the eviction order.
  // Past kMaxGames the earliest-added game is forgotten: the 2001st new game evicts the first.
  if (game == 0 || !games_.insert(game).second) return;
  order_.push_back(game);
  if (order_.size() > kMaxGames) {
    games_.erase(order_.front());
    order_.pop_front();
  }
}

BindingProperty RecordIndex::List(PluginHost& host) const {
  // The folder is asked of the plug-in on every call; a failed call or a non-string answer leaves
  // the file map empty.
  const EndpointAnswer folder = host.CallModule(HOST_METHOD_GET, "/pex-replays/v1/trecs/path");
  std::map<uint64_t, std::string> files;
  if (folder.ok && folder.value.kind() == ValueKind::String)
    files = ReplayFiles(std::string(folder.value.asString()));
  // Works on a copy so List stays const. File games are added in ascending id until the set holds
  // 2 * kMaxGames (4000), so the result stays bounded even for a large folder.
  std::set<uint64_t> games = games_;
  for (const auto& [game, path] : files) {
    if (games.size() >= kMaxGames * 2) break;
    games.insert(game);
  }
  BindingProperty list;
  list.makeCollection();
  // One plug-in call per game, in ascending id order. A game with neither a record nor a file is
  // left out, so a noted game whose record is gone drops from the list.
  for (const uint64_t game : games) {
    const EndpointAnswer record =
        host.CallModule(HOST_METHOD_GET, std::string(kMetadataPrefix) + std::to_string(game));
    const auto file = files.find(game);
    if (!record.ok && file == files.end()) continue;
    BindingProperty& out = list.append();
    out.field("gameId") = game;
    BindingProperty& state = out.field("state");
    BindingProperty& progress = out.field("downloadProgress");
    // When the record call fails, state and downloadProgress stay as field() created them; the
    // same holds for file when no file matched.
    if (record.ok) {
      state = record.value.find("state");
      progress = record.value.find("downloadProgress");
    }
    BindingProperty& path = out.field("file");
    if (file != files.end()) path = std::string_view(file->second);
  }
  return list;
}

// Starting at the buffers' current next sequence means entries present before construction are
// never published.
JournalFeed::JournalFeed(const RingBuffer<LogEntry>& logs,
                         const RingBuffer<TelemetryEntry>& telemetry)
    : nextLog_(logs.NextSequence()), nextTelemetry_(telemetry.NextSequence()) {}

void JournalFeed::Flush(const RingBuffer<LogEntry>& logs,
                        const RingBuffer<TelemetryEntry>& telemetry, bool listening,
                        const std::function<void(const std::string&)>& publish) {
  if (listening) {
    // Starts at the later of the saved position and the oldest entry still held, so entries the
    // ring overwrote since the last Flush are skipped. The buffer is indexed from its oldest
    // entry: with first sequence 100, seq 103 reads slot 3.
    for (uint64_t seq = std::max(nextLog_, logs.FirstSequence()); seq < logs.NextSequence();
         ++seq) {
      const LogEntry& entry = logs[seq - logs.FirstSequence()];
      BindingProperty data;
      data.field("seq") = seq;
      data.field("level") = int64_t{entry.level};
      data.field("message") = std::string_view(entry.message);
      publish(ToValidJsonText(Message(kLogMessageName, "/zorv-host/v1/log", std::move(data))));
    }
    for (uint64_t seq = std::max(nextTelemetry_, telemetry.FirstSequence());
         seq < telemetry.NextSequence(); ++seq) {
      const TelemetryEntry& entry = telemetry[seq - telemetry.FirstSequence()];
      BindingProperty data;
      data.field("seq") = seq;
      data.field("name") = std::string_view(entry.name);
      data.field("fields") = entry.fields;
      publish(ToValidJsonText(
          Message(kTelemetryMessageName, "/zorv-host/v1/telemetry", std::move(data))));
    }
  }
  // Advanced even when not listening, so publishing later resumes after this point and sends no
  // backlog.
  nextLog_ = logs.NextSequence();
  nextTelemetry_ = telemetry.NextSequence();
}

}  // namespace Zorv::Host
