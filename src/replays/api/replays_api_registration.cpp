/*
 * Registers the replays plug-in's wire types with a TypeRegistry in two groups.
 * RegisterReplaysApiTypes enters the plug-in's own structs and enums under the module's prefix.
 * RegisterLcdsContractTypes enters the server contract types under bare names and returns their
 * name-to-class pairs from the table below. Within each group, every struct comes after the enums
 * and structs its fields hold, and every type gets the same tags span.
 */
#include "replays/api/replays_api_registration.h"

#include <iterator>
#include <string>

#include "binding/type_registration.h"
#include "replays/api/lcds_types.h"
#include "replays/api/replays_types.h"

namespace Zorv::Client::Replays {

namespace {

// In registration order.
constexpr LcdsContractType kLcdsContractTypes[] = {
    {"ReplayResponseStatus", "com.zorvgames.pex.replays.contract.ReplayResponseStatus"},
    {"ReplayMetadataV2", "com.zorvgames.pex.replays.contract.ReplayMetadataV2"},
    {"MultipleReplayMetadataResponseItemV2",
     "com.zorvgames.pex.replays.contract.MultipleReplayMetadataResponseItemV2"},
    {"MultipleReplayMetadataResponseV2",
     "com.zorvgames.pex.replays.contract.MultipleReplayMetadataResponseV2"},
    {"MultipleReplayMetadataRequestV2",
     "com.zorvgames.pex.replays.contract.MultipleReplayMetadataRequestV2"},
    {"DownloadUrlRequestV2", "com.zorvgames.pex.replays.contract.DownloadUrlRequestV2"},
    {"DownloadUrlResponseV2", "com.zorvgames.pex.replays.contract.DownloadUrlResponseV2"},
};

}  // namespace

// ReplaysPlugin::RegisterApi calls this before it binds any route. The default empty tags span
// passes no tags to any type.
void RegisterReplaysApiTypes(TypeRegistry& registry, std::string_view typePrefix,
                             std::span<const std::string> tags) {
  using namespace Api;
  // Builds each name as the prefix followed by the type, returned as a new string. With the prefix
  // "PexReplays", "MetadataState" becomes "PexReplaysMetadataState"; an empty prefix leaves the
  // bare name.
  const auto name = [&](std::string_view type) { return std::string(typePrefix) += type; };

  // The keys match the member names. This is the shape UpdateConfiguration publishes on every
  // change it sees.
  registry.Struct<ReplaysConfiguration>(name("ReplaysConfiguration"))
      .field("isReplaysEnabled", &ReplaysConfiguration::isReplaysEnabled)
      .field("isReplaysForEndOfGameEnabled", &ReplaysConfiguration::isReplaysForEndOfGameEnabled)
      .field("isReplaysForMatchHistoryEnabled",
             &ReplaysConfiguration::isReplaysForMatchHistoryEnabled)
      .field("isPatching", &ReplaysConfiguration::isPatching)
      .field("isInTournament", &ReplaysConfiguration::isInTournament)
      .field("isPlayingGame", &ReplaysConfiguration::isPlayingGame)
      .field("isPlayingReplay", &ReplaysConfiguration::isPlayingReplay)
      .field("isLoggedIn", &ReplaysConfiguration::isLoggedIn)
      .field("gameVersion", &ReplaysConfiguration::gameVersion)
      .field("minServerVersion", &ReplaysConfiguration::minServerVersion)
      .field("minutesUntilReplayConsideredLost",
             &ReplaysConfiguration::minutesUntilReplayConsideredLost)
      .tags(tags)
      .finish();
  // "error" is entered before "unsupported", though its number is higher.
  registry.Enum<MetadataState>(name("MetadataState"))
      .value("checking", MetadataState::checking)
      .value("found", MetadataState::found)
      .value("watch", MetadataState::watch)
      .value("download", MetadataState::download)
      .value("downloading", MetadataState::downloading)
      .value("incompatible", MetadataState::incompatible)
      .value("missingOrExpired", MetadataState::missingOrExpired)
      .value("retryDownload", MetadataState::retryDownload)
      .value("lost", MetadataState::lost)
      .value("error", MetadataState::error)
      .value("unsupported", MetadataState::unsupported)
      .tags(tags)
      .finish();
  registry.Struct<TrecFileMetadata>(name("TrecFileMetadata"))
      .field("gameLength", &TrecFileMetadata::gameLength)
      .field("gameVersion", &TrecFileMetadata::gameVersion)
      .field("lastGameChunkId", &TrecFileMetadata::lastGameChunkId)
      .field("lastKeyFrameId", &TrecFileMetadata::lastKeyFrameId)
      .tags(tags)
      .finish();
  // Holds the gameVersion, gameType and queueId that the v1 create route takes as path segments,
  // plus gameEnd.
  registry.Struct<ReplayCreateMetadata>(name("ReplayCreateMetadata"))
      .field("gameVersion", &ReplayCreateMetadata::gameVersion)
      .field("gameType", &ReplayCreateMetadata::gameType)
      .field("queueId", &ReplayCreateMetadata::queueId)
      .field("gameEnd", &ReplayCreateMetadata::gameEnd)
      .tags(tags)
      .finish();
  // The state field uses the MetadataState enum entered just above, under its prefixed name.
  registry.Struct<ReplayMetadata>(name("ReplayMetadata"))
      .field("state", &ReplayMetadata::state)
      .field("gameId", &ReplayMetadata::gameId)
      .field("downloadProgress", &ReplayMetadata::downloadProgress)
      .tags(tags)
      .finish();
  // Watch receives this as its body and uses componentType only for its log line and the
  // launch-click metric.
  registry.Struct<ReplayContextData>(name("ReplayContextData"))
      .field("componentType", &ReplayContextData::componentType)
      .tags(tags)
      .finish();
  // The keys keep the capitalised member names. OnDynamicConfig copies
  // MinSupportedGameServerVersion into minServerVersion. It replaces a non-finite or negative
  // MinutesUntilReplayConsideredLost with 30 before storing it.
  registry.Struct<ReplaysDynamicConfig>(name("ReplaysDynamicConfig"))
      .field("MinSupportedGameServerVersion", &ReplaysDynamicConfig::MinSupportedGameServerVersion)
      .field("MinutesUntilReplayConsideredLost",
             &ReplaysDynamicConfig::MinutesUntilReplayConsideredLost)
      .tags(tags)
      .finish();
  // Only the state text is read: exactly "Patching" sets isPatching, and any other text clears it.
  registry.Struct<GameflowAvailability>(name("GameflowAvailability"))
      .field("state", &GameflowAvailability::state)
      .tags(tags)
      .finish();
  // PhaseCountsAsPlaying treats None, Lobby, CheckedIntoTournament and EndOfGame as not playing
  // and every other phase as playing. A value added to this enum therefore counts as playing until
  // that switch lists it.
  registry.Enum<GameflowPhase>(name("GameflowPhase"))
      .value("None", GameflowPhase::None)
      .value("Lobby", GameflowPhase::Lobby)
      .value("Matchmaking", GameflowPhase::Matchmaking)
      .value("CheckedIntoTournament", GameflowPhase::CheckedIntoTournament)
      .value("ReadyCheck", GameflowPhase::ReadyCheck)
      .value("CharacterSelect", GameflowPhase::CharacterSelect)
      .value("GameStart", GameflowPhase::GameStart)
      .value("FailedToLaunch", GameflowPhase::FailedToLaunch)
      .value("InProgress", GameflowPhase::InProgress)
      .value("Reconnect", GameflowPhase::Reconnect)
      .value("WaitingForStats", GameflowPhase::WaitingForStats)
      .value("PreEndOfGame", GameflowPhase::PreEndOfGame)
      .value("EndOfGame", GameflowPhase::EndOfGame)
      .value("TerminatedInError", GameflowPhase::TerminatedInError)
      .tags(tags)
      .finish();
  // running alone makes OnGameflowSession count a game as playing, whatever the phase.
  registry.Struct<GameflowGameClient>(name("GameflowGameClient"))
      .field("running", &GameflowGameClient::running)
      .tags(tags)
      .finish();
  registry.Struct<GameflowSession>(name("GameflowSession"))
      .field("phase", &GameflowSession::phase)
      .field("gameClient", &GameflowSession::gameClient)
      .tags(tags)
      .finish();
  // Only WatchInProgress sets isPlayingReplay; WatchStarted still counts as not playing.
  registry.Enum<GameflowWatchPhase>(name("GameflowWatchPhase"))
      .value("None", GameflowWatchPhase::None)
      .value("WatchStarted", GameflowWatchPhase::WatchStarted)
      .value("WatchInProgress", GameflowWatchPhase::WatchInProgress)
      .value("WatchFailedToLaunch", GameflowWatchPhase::WatchFailedToLaunch)
      .tags(tags)
      .finish();
  // isRestricted becomes isInTournament on create or update, and a delete clears it.
  registry.Struct<SkirraPlaymodeRestrictedInfo>(name("SkirraPlaymodeRestrictedInfo"))
      .field("isRestricted", &SkirraPlaymodeRestrictedInfo::isRestricted)
      .tags(tags)
      .finish();
  // Unlike the member names, the JSON keys are hyphenated. OnSettingsChanged reads the folder path
  // from the settings resource, and Watch reads the highlights path from its settings GET.
  registry.Struct<ReplaysSettingsData>(name("ReplaysSettingsData"))
      .field("replays-folder-path", &ReplaysSettingsData::replaysFolderPath)
      .field("highlights-folder-path", &ReplaysSettingsData::highlightsFolderPath)
      .tags(tags)
      .finish();
  registry.Struct<ReplaysSettingsResource>(name("ReplaysSettingsResource"))
      .field("data", &ReplaysSettingsResource::data)
      .tags(tags)
      .finish();
}

// The returned list is copied from kLcdsContractTypes, not gathered from the calls below. A
// contract type added here therefore also needs a row in that table, in the same order.
std::vector<LcdsContractType> RegisterLcdsContractTypes(TypeRegistry& registry,
                                                        std::span<const std::string> tags) {
  using namespace LCDS;
  // The spellings are upper-case. SetTrecPath forgets a record's server status only when it is OK.
  registry.Enum<ReplayResponseStatus>("ReplayResponseStatus")
      .value("OK", ReplayResponseStatus::OK)
      .value("NOT_FOUND", ReplayResponseStatus::NOT_FOUND)
      .value("EXPIRED", ReplayResponseStatus::EXPIRED)
      .value("BAD_REQUEST", ReplayResponseStatus::BAD_REQUEST)
      .value("INTERNAL_SERVER_ERROR", ReplayResponseStatus::INTERNAL_SERVER_ERROR)
      .tags(tags)
      .finish();
  registry.Struct<ReplayMetadataV2>("ReplayMetadataV2")
      .field("gameVersion", &ReplayMetadataV2::gameVersion)
      .field("fileSize", &ReplayMetadataV2::fileSize)
      .tags(tags)
      .finish();
  // Each item carries its own gameId beside the status and metadata entered just above.
  registry.Struct<MultipleReplayMetadataResponseItemV2>("MultipleReplayMetadataResponseItemV2")
      .field("gameId", &MultipleReplayMetadataResponseItemV2::gameId)
      .field("status", &MultipleReplayMetadataResponseItemV2::status)
      .field("metadata", &MultipleReplayMetadataResponseItemV2::metadata)
      .tags(tags)
      .finish();
  registry.Struct<MultipleReplayMetadataResponseV2>("MultipleReplayMetadataResponseV2")
      .field("metadataResponses", &MultipleReplayMetadataResponseV2::metadataResponses)
      .tags(tags)
      .finish();
  // Pairs one platformId with a list of gameIds, where DownloadUrlRequestV2 below pairs it with a
  // single gameId.
  registry.Struct<MultipleReplayMetadataRequestV2>("MultipleReplayMetadataRequestV2")
      .field("platformId", &MultipleReplayMetadataRequestV2::platformId)
      .field("gameIds", &MultipleReplayMetadataRequestV2::gameIds)
      .tags(tags)
      .finish();
  registry.Struct<DownloadUrlRequestV2>("DownloadUrlRequestV2")
      .field("platformId", &DownloadUrlRequestV2::platformId)
      .field("gameId", &DownloadUrlRequestV2::gameId)
      .tags(tags)
      .finish();
  registry.Struct<DownloadUrlResponseV2>("DownloadUrlResponseV2")
      .field("url", &DownloadUrlResponseV2::url)
      .tags(tags)
      .finish();
  // The string_views point at string literals, which live for the whole program, so the pairs stay
  // valid wherever the vector is kept.
  return {std::begin(kLcdsContractTypes), std::end(kLcdsContractTypes)};
}

}  // namespace Zorv::Client::Replays
