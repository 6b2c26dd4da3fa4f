/*
 * Keeps a board of transfers fed by progress reports and publishes each change as an event.
 * Observe loads host_ atomically, copies the progress into a Report and posts Apply to the host's
 * work queue, so entries_ and ended_ change there, not on the reporting thread. Apply creates an
 * entry on Started, updates counts and a rate over a one-second window, and hands the last report
 * to Ended. An ended entry is removed after kKeepEnded, or at once when more than kMaxEnded have
 * ended; each removal publishes a Delete. List and Find render entries through Data.
 */
#include "zorv-host/transfer_board.h"

#include <algorithm>

#include "zorv-host/front_request.h"
#include "zorv-host/game_server.h"

namespace Zorv::Host {
namespace {

constexpr std::chrono::seconds kRateWindow{1};

// The last segment of the URL's path, percent-decoded; nothing when the URL
// has no path or its path ends with "/".
std::optional<std::string> FileOf(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = url.find("://");
  const size_t authority = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t path = url.find('/', authority);
  if (path == std::string_view::npos) return std::nullopt;
  const std::string_view segment = url.substr(url.rfind('/') + 1);
  if (segment.empty()) return std::nullopt;
  return PercentDecode(segment);
}

}  // namespace

std::function<void(const TransferProgress&)> TransferBoard::Observer() {
  // The lambda holds this as a raw pointer, so the board has to outlive every use of the observer.
  return [this](const TransferProgress& progress) { Observe(progress); };
}

void TransferBoard::Observe(const TransferProgress& progress) {
  PluginHost* host = host_.load(std::memory_order_acquire);
  if (!host) return;
  // The URL is copied only on Started, the one phase where Apply reads it; done needs both a zero
  // result code and a 2xx status.
  Report report{progress.phase,
                progress.id,
                progress.phase == TransferProgress::Phase::Started ? std::string(progress.url)
                                                                   : std::string(),
                progress.received,
                progress.total,
                progress.elapsed,
                progress.resultCode == 0 && progress.status >= 200 && progress.status <= 299};
  host->Work().Post([this, report = std::move(report)] { Apply(report); });
}

void TransferBoard::Apply(const Report& report) {
  if (report.phase == TransferProgress::Phase::Started) {
    Entry& entry = entries_[report.id];
    entry.id = report.id;
    entry.url = report.url;
    entry.file = FileOf(report.url);
    if (entry.file) entry.gameId = GameIdOfReplayFile(*entry.file);
    // The first sample is at zero bytes, giving the rate a base.
    entry.samples.emplace_back(report.elapsed, 0);
    return Publish("Update", entry);
  }
  const auto found = entries_.find(report.id);
  if (found == entries_.end()) return;  // started before the board was attached
  Entry& entry = found->second;
  entry.received = report.received;
  entry.total = report.total;
  if (report.phase == TransferProgress::Phase::Ended) return Ended(entry, report);

  auto& samples = entry.samples;
  samples.emplace_back(report.elapsed, report.received);
  // The oldest sample goes while the second is already a window old, keeping at least two: samples
  // at 0, 0.4, 0.9 and 1.5 s leave the front at 0.4.
  while (samples.size() > 2 && samples[1].first <= report.elapsed - kRateWindow)
    samples.pop_front();
  const auto span = samples.back().first - samples.front().first;
  // With no span between samples the previous rate is kept.
  if (span.count() > 0) {
    const double seconds = std::chrono::duration<double>(span).count();
    entry.bytesPerSecond = static_cast<uint64_t>(
        static_cast<double>(samples.back().second - samples.front().second) / seconds);
  }
  Publish("Update", entry);
}

void TransferBoard::Ended(Entry& entry, const Report& report) {
  // The final rate is the average over the whole transfer, not the window.
  entry.state = report.done ? "done" : "failed";
  entry.samples.clear();
  const double seconds = std::chrono::duration<double>(report.elapsed).count();
  if (seconds > 0)
    entry.bytesPerSecond = static_cast<uint64_t>(static_cast<double>(entry.received) / seconds);
  Publish("Update", entry);

  ended_.push_back(entry.id);
  // Past kMaxEnded, the oldest ended entry is removed at once.
  if (ended_.size() > kMaxEnded) Remove(ended_.front());
  if (PluginHost* host = host_.load(std::memory_order_acquire)) {
    // Each ended entry also gets its own timed removal; if it is already gone, Remove finds
    // nothing.
    host->ScheduleHostWork(
        "zorv-host transfer ended", [this, id = entry.id] { Remove(id); },
        std::chrono::duration<double>(kKeepEnded).count());
  }
}

void TransferBoard::Remove(uint64_t id) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  const auto at = std::find(ended_.begin(), ended_.end(), id);
  if (at != ended_.end()) ended_.erase(at);
  // Moved out before the erase so Publish can still render it.
  const Entry entry = std::move(found->second);
  entries_.erase(found);
  Publish("Delete", entry);
}

BindingProperty TransferBoard::Data(const Entry& entry) {
  BindingProperty data;
  data.field("id") = entry.id;
  data.field("url") = std::string_view(entry.url);
  // The field is still named when there is no file, as are gameId and total below.
  if (entry.file)
    data.field("file") = std::string_view(*entry.file);
  else
    data.field("file");
  if (entry.gameId)
    data.field("gameId") = *entry.gameId;
  else
    data.field("gameId");
  data.field("received") = entry.received;
  // A negative total is given as no value.
  if (entry.total >= 0)
    data.field("total") = static_cast<uint64_t>(entry.total);
  else
    data.field("total");
  data.field("bytesPerSecond") = entry.bytesPerSecond;
  data.field("state") = std::string_view(entry.state);
  return data;
}

void TransferBoard::Publish(const char* eventType, const Entry& entry) const {
  // Without a publisher, changes are only seen through List and Find.
  if (!publisher_) return;
  BindingProperty message;
  message.field("name") = std::string_view(kEventName);
  message.field("uri") = kUriPrefix + std::to_string(entry.id);
  message.field("eventType") = std::string_view(eventType);
  message.field("data") = Data(entry);
  publisher_(message);
}

BindingProperty TransferBoard::List() const {
  BindingProperty list;
  list.makeCollection();
  for (const auto& [id, entry] : entries_) list.append() = Data(entry);
  return list;
}

std::optional<BindingProperty> TransferBoard::Find(uint64_t id) const {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  return Data(found->second);
}

}  // namespace Zorv::Host
