/*
 * Holds one record per game and decides which state each record shows. Records are made on demand
 * in state download. UpdateMetadataState derives the state from the last server status, the lost
 * deadline, a known local file and the support and compatibility checks, each later step
 * overriding the earlier ones, and publishes only a visible change. ClearTrecPath,
 * MarkRetryDownload and RequestMetadataFetch write the state themselves and publish every time.
 * RequestMetadataFetch also hands a lookup to the fetch or wait queue.
 */
#include "replays/store/metadata_store.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "logging/log.h"
#include "platform/clock.h"
#include "replays/api/replays_text.h"

namespace Zorv::Client::Replays {

using Api::MetadataState;
using LCDS::ReplayResponseStatus;

namespace {

// The mask of the per-step detail lines; the direct setters log their changes under kLogGEN
// instead.
constexpr uint64_t kLogDetail = kLogDBG | kLogXTR;

// Seconds after a game's end until its replay counts as lost: the minutes
// rounded half away from zero, limited to 32 bits (a NaN counts as 0) so that
// no configured value makes the conversion undefined.
int32_t LostLimitSeconds(double minutes) {
  // Examples: 30 minutes gives 1800 s; 0.0125 minutes (0.75 s) rounds to 1 and -0.0125 to -1; an
  // infinite value clamps to the matching limit.
  const double seconds = std::round(minutes * 60.0);
  if (std::isnan(seconds)) return 0;
  if (seconds >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (seconds <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(seconds);
}

// NOT_FOUND with lookups still allowed stays checking, which makes ApplyFetchResult park the item
// for another lookup, and becomes retryDownload on the last one; BAD_REQUEST, and any value
// outside the cases, keeps the current state.
MetadataState StateForServerStatus(ReplayResponseStatus status, MetadataState current,
                                   bool moreCallsLeft) {
  switch (status) {
    case ReplayResponseStatus::OK:
      return MetadataState::found;
    case ReplayResponseStatus::NOT_FOUND:
      return moreCallsLeft ? MetadataState::checking : MetadataState::retryDownload;
    case ReplayResponseStatus::EXPIRED:
      return MetadataState::missingOrExpired;
    case ReplayResponseStatus::INTERNAL_SERVER_ERROR:
      return MetadataState::error;
    case ReplayResponseStatus::BAD_REQUEST:
      break;
  }
  return current;
}

}  // namespace

MetadataStoreClocks MetadataStoreClocks::System() {
  return {&Platform::SystemTime100ns, &MonotonicClock::now};
}

MetadataStore::MetadataStore(MetadataStoreCallbacks callbacks,
                             std::unique_ptr<SupportChecker> supportChecker,
                             MetadataStoreClocks clocks)
    : callbacks_(std::move(callbacks)),
      supportChecker_(std::move(supportChecker)),
      clocks_(std::move(clocks)),
      records_(8),
      waitQueue_(8) {
  // The maps start with room for a few entries; rehashing an unordered_map moves no elements, so
  // references to records survive later insertions.
  records_.max_load_factor(1.0f);
  waitQueue_.max_load_factor(1.0f);
}

ReplayRecord& MetadataStore::GetOrCreateRecord(uint64_t gameId) {
  // try_emplace builds a record only for a new id, so an existing record is never reset; a new one
  // starts in download with its game id, logged but not published.
  auto [it, created] = records_.try_emplace(gameId);
  if (created) {
    it->second.metadata = {MetadataState::download, gameId, 0};
    Log(LogLevel::Okay, kLogDetail, "MetadataStore: update Replay '%llu', state->Download",
        static_cast<unsigned long long>(gameId));
  }
  return it->second;
}

ReplayRecord* MetadataStore::FindRecord(uint64_t gameId) {
  auto it = records_.find(gameId);
  return it == records_.end() ? nullptr : &it->second;
}

const ReplayRecord* MetadataStore::FindRecord(uint64_t gameId) const {
  auto it = records_.find(gameId);
  return it == records_.end() ? nullptr : &it->second;
}

void MetadataStore::Publish(const ReplayRecord& record, bool fromServerLookup) {
  // Every publication passes through here, and onChanged is called without a check that it is set.
  callbacks_.onChanged(record.metadata, fromServerLookup);
}

void MetadataStore::Publish(const ReplayRecord& record) {
  Publish(record, false);
}

bool MetadataStore::IsPastLostDeadline(const ReplayRecord& record) const {
  // gameEnd * 10'000 + limit < now, exactly and without wrapping, in 64 bits
  // (32-bit targets have no 128-bit integers): the game end, in 100 ns, must
  // lie below now - limit. |limit| < 2^31 * 10^7, so now - limit lies within
  // 64 bits of either sign; only a positive value can lie above a game end.
  const int64_t limit100ns = int64_t{LostLimitSeconds(lostMinutes_)} * 10'000'000;
  const int64_t now100ns = clocks_.systemTime100ns();
  // At or below the limit, now - limit is not positive, and no game end, being unsigned, can lie
  // below it.
  if (now100ns <= limit100ns) return false;
  const uint64_t threshold = static_cast<uint64_t>(now100ns) - static_cast<uint64_t>(limit100ns);
  uint64_t end100ns = 0;
  // gameEnd is in milliseconds, so times 10,000 gives 100-ns ticks; an end too large for that is
  // never lost. E.g. an end of 1,000 ms (10,000,000 ticks) with a 30-minute limit is lost once now
  // exceeds 18,010,000,000 ticks.
  if (__builtin_mul_overflow(record.gameEnd, uint64_t{10'000}, &end100ns)) return false;
  return end100ns < threshold;
}

void MetadataStore::UpdateMetadataState(ReplayRecord& record, bool moreCallsLeft,
                                        bool fromServerLookup) {
  // Copied so that the end of the call publishes only a change of state, game id or progress.
  const Api::ReplayMetadata before = record.metadata;
  const auto gameId = static_cast<unsigned long long>(record.metadata.gameId);
  MetadataState& state = record.metadata.state;

  // Verdicts recomputed below start over, so a change of configuration or of
  // the installed version can lift them.
  if (state == MetadataState::unsupported || state == MetadataState::incompatible) {
    state = MetadataState::download;
  } else if (state == MetadataState::lost) {
    state = MetadataState::retryDownload;
  }

  // Without a lookup answer, the state left by the reset carries on.
  if (record.serverStatus) {
    state = StateForServerStatus(*record.serverStatus, state, moreCallsLeft);
    Log(LogLevel::Okay, kLogDetail,
        "MetadataStore: Update metadata state of game '%llu', state->%s", gameId,
        ToText(*record.serverStatus).c_str());
  }

  // Only retryDownload can become lost, and only with a known game end; with the default 30
  // minutes, a game that ended 40 minutes ago becomes lost and one that ended 20 minutes ago stays
  // retryDownload.
  if (state == MetadataState::retryDownload && record.gameEnd > 0 && IsPastLostDeadline(record)) {
    state = MetadataState::lost;
    Log(LogLevel::Okay, kLogDetail, "MetadataStore: update Replay '%llu', state->Lost", gameId);
  }
  if (state == MetadataState::retryDownload) {
    Log(LogLevel::Okay, kLogDetail, "MetadataStore: Replay '%llu' ended at time %llu", gameId,
        static_cast<unsigned long long>(record.gameEnd));
  }

  // A known local file outranks every state set above, lost and error included.
  if (!record.trecPath.empty()) state = MetadataState::watch;

  // Unsupported is tested only when game type and queue are both known, and it outranks watch;
  // otherwise a known version that isCompatible refuses gives incompatible, so a record with a
  // file but a refused version ends as incompatible.
  if (!record.gameType.empty() && record.queueId != -1 &&
      !supportChecker_->IsSupported(record.gameType, record.queueId)) {
    state = MetadataState::unsupported;
    Log(LogLevel::Okay, kLogDetail, "MetadataStore: update Replay '%llu', state->Unsupported",
        gameId);
  } else if (!record.gameVersion.empty() && !callbacks_.isCompatible(record.gameVersion)) {
    state = MetadataState::incompatible;
    Log(LogLevel::Okay, kLogDetail, "MetadataStore: update Replay '%llu', state->Incompatible",
        gameId);
  }

  // At most one publication per call; fields outside metadata, such as trecPath, never cause one
  // by themselves.
  if (record.metadata.state != before.state || record.metadata.gameId != before.gameId ||
      record.metadata.downloadProgress != before.downloadProgress) {
    Publish(record, fromServerLookup);
  }
}

void MetadataStore::UpdateAllMetadataStates() {
  // By id, not by iterator: a publication may create records and rehash the map.
  std::vector<uint64_t> gameIds;
  gameIds.reserve(records_.size());
  for (const auto& [gameId, record] : records_) gameIds.push_back(gameId);
  // records_.at cannot miss here, since records are never removed.
  for (uint64_t gameId : gameIds) UpdateMetadataState(records_.at(gameId), false, false);
}

void MetadataStore::SetLostMinutes(double minutes) {
  // Stored unchecked; LostLimitSeconds clamps the value each time the deadline is tested.
  // Recomputing every record lets a lost replay return to retryDownload when the limit grows.
  lostMinutes_ = minutes;
  Log(LogLevel::Okay, kLogDetail, "MetadataStore: Replays will be considered lost after %f minutes",
      minutes);
  UpdateAllMetadataStates();
}

void MetadataStore::SetTrecPathForGame(uint64_t gameId, const std::string& path,
                                       const std::string& gameVersion) {
  ReplayRecord& record = GetOrCreateRecord(gameId);
  // Set before the recompute, so the record ends in watch unless it is unsupported or
  // incompatible.
  record.trecPath = path;
  if (!gameVersion.empty()) record.gameVersion = gameVersion;
  Log(LogLevel::Okay, kLogDetail, "MetadataStore: update Replay '%llu', trecPath->%s",
      static_cast<unsigned long long>(gameId), path.c_str());
  UpdateMetadataState(record, false, false);
}

void MetadataStore::ClearTrecPath(uint64_t gameId) {
  ReplayRecord* record = FindRecord(gameId);
  if (record == nullptr) return;
  record->trecPath.clear();
  // Written directly instead of recomputed, so a stored server status cannot bring back found or
  // lost here; published even when the state was already download.
  record->metadata.state = MetadataState::download;
  Log(LogLevel::Okay, kLogGEN, "MetadataStore: update Replay '%llu', state->Download, trecPath->''",
      static_cast<unsigned long long>(gameId));
  Publish(*record);
}

void MetadataStore::MarkRetryDownload(uint64_t gameId) {
  ReplayRecord& record = GetOrCreateRecord(gameId);
  // Created if needed, set directly and published with no deadline check; the lost rule applies
  // only at a later recompute.
  record.metadata.state = MetadataState::retryDownload;
  Log(LogLevel::Okay, kLogGEN, "MetadataStore: update Replay '%llu', state->RetryDownload",
      static_cast<unsigned long long>(gameId));
  Publish(record);
}

void MetadataStore::RequestMetadataFetch(uint64_t gameId, bool graceful) {
  ReplayRecord& record = GetOrCreateRecord(gameId);
  // Logs the prior state, as its number, before it is overwritten.
  Log(LogLevel::Okay, kLogGEN, "MetadataStore: fetching Replay '%llu', state: %d",
      static_cast<unsigned long long>(gameId), static_cast<int>(record.metadata.state));
  record.metadata.state = MetadataState::checking;
  Log(LogLevel::Okay, kLogDetail, "MetadataStore: update Replay '%llu', state->Checking",
      static_cast<unsigned long long>(gameId));
  // Checking is published before the lookup is queued.
  Publish(record);

  // A graceful request allows three lookups and starts in the wait queue, so its first lookup
  // comes after WaitPause(0), 4 s; otherwise one lookup goes straight to the fetch queue.
  const FetchItem item{gameId, 0, graceful ? 3 : 1};
  if (graceful) {
    EnqueueWait(item);
  } else {
    EnqueueFetch(item);
  }
}

}  // namespace Zorv::Client::Replays
