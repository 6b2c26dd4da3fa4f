// The configuration on the plug-in object: how each resource event changes
// it (through the module's event callback, as the host delivers), what a
// change logs and publishes, and what it sets off: the store's lost limit and
// verdicts, the watching metrics, the downloader and the version refresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding/json_reader.h"
#include "binding/json_writer.h"
#include "logging/logger_api.h"
#include "pe/pe_writer.h"
#include "platform/file_system.h"
#include "plugin_harness.h"
#include "replays/api/replays_text.h"
#include "support/capture_log_target.h"
#include "support/documents_folder.h"
#include "support/temp_folder.h"

namespace Zorv::Client::Replays {
namespace {

using Testing::HarnessPlugin;
using Kind = PluginResourceEventType;

// Short aliases, so that each row of the case tables below names its event kind in a few
// characters.
constexpr Kind kCreate = Kind::Create;
constexpr Kind kUpdate = Kind::Update;
constexpr Kind kDelete = Kind::Delete;

// The default replay folder lands in a temporary documents folder.
[[maybe_unused]] ::testing::Environment* const kDocuments =
    ::testing::AddGlobalTestEnvironment(new Zorv::Testing::DocumentsEnvironment);

// Turns JSON text into the binding value an event carries; a parse failure is reported as a test
// failure naming the text, and the test goes on with whatever value the result holds.
BindingProperty Json(std::string_view text) {
  BindingResult parsed = FromJsonText(text);
  EXPECT_TRUE(parsed.success) << text;
  return std::move(parsed.value);
}

class PluginConfigurationTest : public ::testing::Test {
 protected:
  // Takes a reference on the shared logger and releases it in the destructor; level 0 with no
  // suppressed categories, plus the attached capture, lets the tests read back what the plug-in
  // logs. The members, the plugin included, are already built when this body runs.
  PluginConfigurationTest() {
    api->acquire();
    api->setLevel(0);
    api->setSuppressedCategories(0, 0);
    capture.attach();
  }
  ~PluginConfigurationTest() override { api->release(); }

  bool Logged(std::string_view part) const {
    for (const std::string& message : capture.messages()) {
      if (message.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // Counts matching messages rather than stopping at the first one, so a test can prove that a
  // line was not logged again after a later event.
  size_t CountLogged(std::string_view part) const {
    size_t count = 0;
    for (const std::string& message : capture.messages()) {
      if (message.find(part) != std::string::npos) ++count;
    }
    return count;
  }
  // Renders each published event with that name as its event type number, a space and its payload
  // as JSON text, in publication order, so whole events compare as plain strings.
  std::vector<std::string> EventsNamed(std::string_view name) const {
    std::vector<std::string> events;
    for (const HarnessPlugin::Event& event : plugin.events) {
      if (event.name == name) {
        events.push_back(std::to_string(event.eventType) + " " + ToJsonText(event.payload));
      }
    }
    return events;
  }
  // Answers the patcher resource with `folder` as the game client's folder.
  void AnswerPatcher(const std::string& folder) {
    // The folder is copied into the answer, so the answer stays valid after the argument is gone;
    // every other resource is answered with a 404 error, so only the patcher lookup succeeds.
    plugin.answerCall = [folder](CallResult* result, const CallRecord* call) {
      if (std::string_view(call->url) != kPatcherPathsResource) {
        Zorv::Testing::FakeHostModule::AnswerError(result, "no such resource", 404);
        return;
      }
      BindingProperty paths;
      // The game client's folder is the only field put in the answer.
      paths.field(kGameClientFolderKey) = folder;
      Zorv::Testing::FakeHostModule::AnswerValue(result, paths);
    };
  }

  const LoggerApi* api = GetLoggerApi();
  Zorv::Testing::CaptureLogTarget capture;
  HarnessPlugin plugin;
};

TEST_F(PluginConfigurationTest, StartFollowsTheEightResourcesInOrder) {
  // The list is compared exactly, so both the names and the order of subscription are checked.
  EXPECT_EQ(plugin.subscribed,
            (std::vector<std::string>{
                "OnJsonApiEvent_pex-settings_v1_local",
                "OnJsonApiEvent_pex-login_v1_login-data-packet",
                "OnJsonApiEvent_pex-platform-config_v1_namespaces_ClientSystemStates_"
                "replaySystemStates",
                "OnJsonApiEvent_pex-platform-config_v1_namespaces_Replays",
                "OnJsonApiEvent_pex-gameflow_v1_availability",
                "OnJsonApiEvent_pex-gameflow_v1_session",
                "OnJsonApiEvent_pex-gameflow_v1_watch",
                "OnJsonApiEvent_pex-skirra_v2_playmode-restricted",
            }));
  // Each current value was asked for once; none answered, so nothing changed.
  EXPECT_EQ(plugin.calls.size(), 8u);
  EXPECT_EQ(plugin.configuration(), Api::ReplaysConfiguration{});
}

TEST_F(PluginConfigurationTest, EachResourceEventChangesOnlyWhatItsRuleSays) {
  using Config = Api::ReplaysConfiguration;
  // Built in code because JSON text has no literal for NaN, so Json() cannot produce this value.
  BindingProperty nanMinutes;
  nanMinutes.field("MinSupportedGameServerVersion") = "10.5.1.1";
  nanMinutes.field("MinutesUntilReplayConsideredLost") = std::numeric_limits<double>::quiet_NaN();
  // Each row starts from a default configuration, lets before set the starting state, and lets
  // after apply the expected difference to a copy of it.
  struct Case {
    const char* name;
    std::function<void(Config&)> before;  // the configuration before the event
    const char* resource;
    Kind kind;
    BindingProperty data;
    std::function<void(Config&)> after;  // what the event changes
  };
  const auto none = [](Config&) {};
  // Rows whose after is none expect no change at all, so they also expect no change log lines and
  // no published event.
  const Case cases[] = {
      // Game flow: only Update counts, and only a change of the flag.
      {"availability Create", none, kAvailabilityResource, kCreate, Json(R"({"state":"Patching"})"),
       none},
      {"availability Update", none, kAvailabilityResource, kUpdate, Json(R"({"state":"Patching"})"),
       [](Config& c) { c.isPatching = true; }},
      {"availability Patching again", [](Config& c) { c.isPatching = true; }, kAvailabilityResource,
       kUpdate, Json(R"({"state":"Patching"})"), none},
      {"availability lower case", none, kAvailabilityResource, kUpdate,
       Json(R"({"state":"patching"})"), none},
      {"availability longer text", none, kAvailabilityResource, kUpdate,
       Json(R"({"state":"Patching "})"), none},
      {"availability ends patching", [](Config& c) { c.isPatching = true; }, kAvailabilityResource,
       kUpdate, Json(R"({"state":"Available"})"), [](Config& c) { c.isPatching = false; }},
      {"availability Delete", [](Config& c) { c.isPatching = true; }, kAvailabilityResource,
       kDelete, BindingProperty(), none},
      {"session Create", none, kSessionResource, kCreate, Json(R"({"phase":"InProgress"})"), none},
      {"session character select", none, kSessionResource, kUpdate,
       Json(R"({"phase":"CharacterSelect","gameClient":{"running":false}})"),
       [](Config& c) { c.isPlayingGame = true; }},
      {"session end of game, client running", none, kSessionResource, kUpdate,
       Json(R"({"phase":"EndOfGame","gameClient":{"running":true}})"),
       [](Config& c) { c.isPlayingGame = true; }},
      {"session back in lobby", [](Config& c) { c.isPlayingGame = true; }, kSessionResource,
       kUpdate, Json(R"({"phase":"Lobby","gameClient":{"running":false}})"),
       [](Config& c) { c.isPlayingGame = false; }},
      {"session unknown phase", none, kSessionResource, kUpdate, Json(R"({"phase":"Dancing"})"),
       none},
      {"watch Create", none, kWatchPhaseResource, kCreate, Json(R"("WatchInProgress")"), none},
      {"watch Update", none, kWatchPhaseResource, kUpdate, Json(R"("WatchInProgress")"),
       [](Config& c) { c.isPlayingReplay = true; }},
      {"watch started is not playing", none, kWatchPhaseResource, kUpdate,
       Json(R"("WatchStarted")"), none},
      // System states: only a bool true counts, and every kind is acted on.
      {"system states", none, kReplaySystemStatesResource, kCreate,
       Json(R"({"replayServiceEnabled":true,"endOfGameEnabled":"true","matchHistoryEnabled":1})"),
       [](Config& c) { c.isReplaysEnabled = true; }},
      {"system states Delete",
       [](Config& c) {
         c.isReplaysEnabled = c.isReplaysForEndOfGameEnabled = true;
         c.isReplaysForMatchHistoryEnabled = true;
       },
       kReplaySystemStatesResource, kDelete, BindingProperty(),
       [](Config& c) {
         c.isReplaysEnabled = c.isReplaysForEndOfGameEnabled = false;
         c.isReplaysForMatchHistoryEnabled = false;
       }},
      {"system states not an object", [](Config& c) { c.isReplaysEnabled = true; },
       kReplaySystemStatesResource, kUpdate, Json("[true]"),
       [](Config& c) { c.isReplaysEnabled = false; }},
      // Platform configuration: exact keys; Delete restores the defaults.
      {"dynamic config", none, kDynamicConfigResource, kUpdate,
       Json(R"({"MinSupportedGameServerVersion":"10.5.1.1",)"
            R"("MinutesUntilReplayConsideredLost":45.5})"),
       [](Config& c) {
         c.minServerVersion = "10.5.1.1";
         c.minutesUntilReplayConsideredLost = 45.5;
       }},
      {"dynamic config small first letters", none, kDynamicConfigResource, kUpdate,
       Json(R"({"minSupportedGameServerVersion":"10.5.1.1",)"
            R"("minutesUntilReplayConsideredLost":45.5})"),
       none},
      {"dynamic config Delete",
       [](Config& c) {
         c.minServerVersion = "10.5.1.1";
         c.minutesUntilReplayConsideredLost = 5;
       },
       kDynamicConfigResource, kDelete, BindingProperty(),
       [](Config& c) {
         c.minServerVersion = "";
         c.minutesUntilReplayConsideredLost = 30;
       }},
      {"dynamic config negative minutes", none, kDynamicConfigResource, kUpdate,
       Json(
           R"({"MinSupportedGameServerVersion":"10.5.1.1","MinutesUntilReplayConsideredLost":-5})"),
       [](Config& c) { c.minServerVersion = "10.5.1.1"; }},
      {"dynamic config NaN minutes", [](Config& c) { c.minutesUntilReplayConsideredLost = 12; },
       kDynamicConfigResource, kUpdate, nanMinutes,
       [](Config& c) {
         c.minServerVersion = "10.5.1.1";
         c.minutesUntilReplayConsideredLost = 30;
       }},
      // Play-mode restriction.
      {"restricted", none, kPlaymodeRestrictedResource, kCreate, Json(R"({"isRestricted":true})"),
       [](Config& c) { c.isInTournament = true; }},
      {"restriction Delete", [](Config& c) { c.isInTournament = true; },
       kPlaymodeRestrictedResource, kDelete, BindingProperty(),
       [](Config& c) { c.isInTournament = false; }},
      {"restriction of the wrong kind", [](Config& c) { c.isInTournament = true; },
       kPlaymodeRestrictedResource, kUpdate, Json(R"({"isRestricted":"no"})"), none},
      // Login data: Delete is ignored.
      {"login Delete", none, kLoginDataResource, kDelete, BindingProperty(), none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh plug-in per row keeps one row's configuration and published events out of the next;
    // the capture is shared, so log lines are counted only from logsBefore on.
    HarnessPlugin fresh;
    Config& live = fresh.mutableConfiguration();
    c.before(live);
    // expected is the starting state with after applied: for "availability ends patching", before
    // sets isPatching to true and after sets it back to false.
    Config expected = live;
    c.after(expected);
    const size_t logsBefore = capture.messages().size();

    ASSERT_TRUE(fresh.Deliver(c.resource, c.kind, c.data));

    // Compared through ToText, so a mismatch shows both configurations as text.
    EXPECT_EQ(ToText(fresh.configuration()), ToText(expected));
    // changed is judged against a second, untouched start: for "availability Patching again",
    // before sets isPatching and after adds nothing, so start equals expected, changed is false,
    // and no change line or event may appear.
    Config start;
    c.before(start);
    const bool changed = !(start == expected);
    size_t changeLines = 0;
    const std::vector<std::string> messages = capture.messages();
    for (size_t i = logsBefore; i < messages.size(); ++i) {
      // rfind at position 0 can only match at the start, so this counts the lines that begin with
      // the prefix.
      if (messages[i].rfind("Config change ", 0) == 0) ++changeLines;
    }
    // A real change logs exactly two such lines and publishes exactly one configuration event.
    EXPECT_EQ(changeLines, changed ? 2u : 0u);
    size_t published = 0;
    for (const HarnessPlugin::Event& event : fresh.events) {
      if (event.name == kConfigurationEvent) ++published;
    }
    EXPECT_EQ(published, changed ? 1u : 0u);
  }
}

TEST_F(PluginConfigurationTest, WatchPhaseSendsWatchingStepsOnlyForTheLaunchedReplay) {
  struct Case {
    const char* name;
    std::optional<uint64_t> watching;
    std::vector<const char*> phases;
    std::vector<std::string> steps;
    std::optional<uint64_t> watchingAfter;
  };
  // For "launched then ended", WatchStarted sends nothing, WatchInProgress sends game-launched 77,
  // and None sends game-terminated 77 and clears the id. With no id set, as in "not launched
  // here", neither step is sent.
  const Case cases[] = {
      {"launched then ended",
       77,
       {"WatchStarted", "WatchInProgress", "None"},
       {"game-launched 77", "game-terminated 77"},
       std::nullopt},
      {"still playing", 77, {"WatchInProgress"}, {"game-launched 77"}, 77},
      {"not launched here", std::nullopt, {"WatchInProgress", "None"}, {}, std::nullopt},
      {"a second end sends nothing",
       77,
       {"WatchInProgress", "None", "WatchInProgress", "None"},
       {"game-launched 77", "game-terminated 77"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HarnessPlugin fresh;
    fresh.SetWatchingGameId(c.watching);
    for (const char* phase : c.phases) {
      // The watch resource carries a bare string, so the phase is wrapped as a string value, not
      // an object.
      ASSERT_TRUE(fresh.Deliver(kWatchPhaseResource, kUpdate, BindingProperty(phase)));
    }
    std::vector<std::string> steps;
    for (const HarnessPlugin::Telemetry& event : fresh.telemetry) {
      EXPECT_EQ(event.name, "tnk-be-pex-replays.watchingReplay");
      // Each metric is reduced to its step and game id, in the order sent.
      steps.push_back(std::string(event.fields.find("step").asString()) + " " +
                      event.fields.find("gameId").displayText());
    }
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(fresh.watchingGameId(), c.watchingAfter);
  }
}

TEST_F(PluginConfigurationTest, ChangedLimitsReevaluateEveryRecord) {
  // A replay of 10.5 on disk, judged against a server minimum of 10.6.
  plugin.mutableConfiguration().minServerVersion = "10.6.0.0";
  plugin.metadataStore()->SetTrecPathForGame(5, "/r/NA1-5.trec", "10.5.1.2");
  ASSERT_EQ(plugin.metadataStore()->FindRecord(5)->metadata.state,
            Api::MetadataState::incompatible);
  // Cleared so that the checks below see only what the delete publishes.
  plugin.events.clear();

  // Deleting the namespace drops the minimum and restores 30 minutes.
  ASSERT_TRUE(plugin.Deliver(kDynamicConfigResource, kDelete, BindingProperty()));

  // With the minimum now empty, the same record is judged watchable again, and one metadata event
  // reports the new state.
  EXPECT_EQ(plugin.metadataStore()->FindRecord(5)->metadata.state, Api::MetadataState::watch);
  EXPECT_TRUE(Logged("MetadataStore: Replays will be considered lost after 30.000000 minutes"));
  EXPECT_EQ(EventsNamed("/pex-replays/v1/metadata/5"),
            (std::vector<std::string>{R"(1 {"downloadProgress":0,"gameId":5,"state":"watch"})"}));
  EXPECT_EQ(EventsNamed(kConfigurationEvent).size(), 1u);

  // A change that touches neither version, minimum nor limit leaves the store alone.
  const size_t limitLines = CountLogged("will be considered lost");
  ASSERT_TRUE(
      plugin.Deliver(kPlaymodeRestrictedResource, kUpdate, Json(R"({"isRestricted":true})")));
  EXPECT_EQ(CountLogged("will be considered lost"), limitLines);
}

TEST_F(PluginConfigurationTest, InvalidLostMinutesAreRefusedWithAWarning) {
  ASSERT_TRUE(plugin.Deliver(
      kDynamicConfigResource, kUpdate,
      Json(R"({"MinSupportedGameServerVersion":"","MinutesUntilReplayConsideredLost":-1})")));
  // -1 is refused: both the configuration and the store keep the default of 30 minutes.
  EXPECT_EQ(plugin.configuration().minutesUntilReplayConsideredLost, 30.0);
  EXPECT_EQ(plugin.metadataStore()->lostMinutes(), 30.0);
  EXPECT_TRUE(Logged("Plugin ignoring invalid MinutesUntilReplayConsideredLost -1.000000"));
  // Nothing changed, so nothing is logged as a change or published.
  EXPECT_FALSE(Logged("Config change"));
  EXPECT_TRUE(EventsNamed(kConfigurationEvent).empty());
}

TEST_F(PluginConfigurationTest, LoginDataMakesANewDownloaderEachTime) {
  Zorv::Testing::TempFolder replays("replays");
  // The folder is set first, so the downloader made at login can be checked for it.
  ASSERT_TRUE(
      plugin.Deliver(kSettingsResource, kUpdate,
                     Json(R"({"data":{"replays-folder-path":")" + replays.path() + R"("}})")));
  // Settings alone make no downloader; one appears only with login data.
  ASSERT_EQ(plugin.downloader(), nullptr);

  ASSERT_TRUE(plugin.Deliver(kLoginDataResource, kCreate, Json(R"({"platformId":"NA1"})")));
  DownloaderSubmodule* first = plugin.downloader();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->platformId(), "NA1");
  EXPECT_EQ(first->trecPath(), replays.path());
  EXPECT_TRUE(plugin.configuration().isLoggedIn);
  EXPECT_TRUE(Logged("LoginDataPacket event received. Updated platformId to 'NA1'"));
  // No patcher answers: the version refresh fails and says so.
  EXPECT_TRUE(
      Logged("Plugin failed to get installed game version (will attempt to "
             "download/open any replay!): "));

  // Without a platform id: a new downloader all the same, with an empty id.
  ASSERT_TRUE(plugin.Deliver(kLoginDataResource, kUpdate, Json(R"({"summonerId":1})")));
  // The second packet has no platformId, yet a new downloader is made with an empty id, and the
  // plug-in's id is cleared too; two instantiation lines show one downloader per packet.
  ASSERT_NE(plugin.downloader(), nullptr);
  EXPECT_EQ(plugin.downloader()->platformId(), "");
  EXPECT_EQ(plugin.platformId(), "");
  EXPECT_TRUE(plugin.configuration().isLoggedIn);
  EXPECT_EQ(CountLogged("DownloaderSubmodule: instantiated with platform id"), 2u);
}

TEST_F(PluginConfigurationTest, OnlyAServerLookupFindingTheReplayQueuesADownload) {
  // Metadata for game 8 in state found; the queue check below shows that the second field is the
  // game id.
  Api::ReplayMetadata found{Api::MetadataState::found, 8, 0};
  // Before login there is no downloader: the request is dropped.
  plugin.OnMetadataChanged(found, true);
  ASSERT_TRUE(plugin.Deliver(kLoginDataResource, kCreate, Json(R"({"platformId":"NA1"})")));
  // Neither found with false nor checking with true queues anything; only found together with true
  // does, as the last call shows.
  plugin.OnMetadataChanged(found, false);
  plugin.OnMetadataChanged(Api::ReplayMetadata{Api::MetadataState::checking, 9, 0}, true);
  EXPECT_TRUE(plugin.downloader()->downloadQueue().empty());

  plugin.OnMetadataChanged(found, true);
  EXPECT_EQ(plugin.downloader()->downloadQueue(), (std::deque<uint64_t>{8}));
}

TEST_F(PluginConfigurationTest, ScanReadsTheInstalledVersionOnlyWhenNoneIsKnown) {
  const auto patcherCalls = [&] {
    // Counts the recorded calls whose URL equals the patcher resource.
    return std::count(plugin.calls.begin(), plugin.calls.end(), kPatcherPathsResource);
  };
  // The first scan asks the patcher because no installed version is known; nothing answers it
  // here.
  plugin.Scan();
  EXPECT_EQ(patcherCalls(), 1);
  EXPECT_TRUE(plugin.fileManager()->scannedOnce());

  // Once a version is known, a second scan makes no further patcher call.
  plugin.mutableConfiguration().gameVersion = "10.5.1.2";
  plugin.Scan();
  EXPECT_EQ(patcherCalls(), 1);
}

TEST_F(PluginConfigurationTest, SettingsPickTheFolderByEventKind) {
  Zorv::Testing::TempFolder replays("replays");
  const std::string chosen = replays.path() + "/chosen";
  const std::string defaultFolder = ProcessDefaultTrecPath();
  ASSERT_FALSE(defaultFolder.empty());
  struct Step {
    const char* name;
    Kind kind;
    std::string folder;  // "replays-folder-path"
    std::string expected;
    size_t pathEvents;  // "/pex-replays/v1/trecs/path" events so far
  };
  // Create with no folder gives the default and a first path event. Updating to the same folder or
  // to an empty one publishes nothing and keeps chosen. Delete restores the default. Each real
  // change adds one path event, four in all.
  const Step steps[] = {
      {"Create without a folder: the default", kCreate, "", defaultFolder, 1},
      {"Update to a folder", kUpdate, chosen, chosen, 2},
      {"Update to the same folder: nothing", kUpdate, chosen, chosen, 2},
      {"Update with an empty folder keeps it", kUpdate, "", chosen, 2},
      {"Delete: the default", kDelete, "", defaultFolder, 3},
      {"Create with a folder", kCreate, chosen, chosen, 4},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    BindingProperty data;
    // The settings data nests the folder under data.
    data.field("data").field("replays-folder-path") = step.folder;
    ASSERT_TRUE(plugin.Deliver(kSettingsResource, step.kind, data));
    EXPECT_EQ(plugin.GetTrecPath(), step.expected);
    EXPECT_EQ(plugin.fileManager()->folder(), step.expected);
    EXPECT_EQ(EventsNamed(kTrecPathEvent).size(), step.pathEvents);
  }
  // The last path event, from the final Create, carries the chosen folder as a JSON string.
  EXPECT_EQ(EventsNamed(kTrecPathEvent).back(), "1 \"" + chosen + "\"");
  // chosen did not exist inside the temporary folder before, so it was created on disk during the
  // steps.
  EXPECT_TRUE(Platform::IsDirectory(chosen));
  EXPECT_TRUE(Logged("FileManager: trec path set to '" + chosen + "'"));
}

TEST_F(PluginConfigurationTest, TheFirstInstalledVersionReadJudgesRecordsScannedBeforeIt) {
  // Scanned while the installed version was unknown: no version test yet.
  plugin.metadataStore()->SetTrecPathForGame(4, "/r/NA1-4.trec", "10.4.9.9");
  plugin.metadataStore()->SetTrecPathForGame(5, "/r/NA1-5.trec", "10.5.1.2");
  ASSERT_EQ(plugin.metadataStore()->FindRecord(4)->metadata.state, Api::MetadataState::watch);

  Zorv::Testing::TempFolder game("game");
  Zorv::Testing::PeOptions exe;
  exe.fileVersion = {10, 5, 3, 7};
  ASSERT_TRUE(Zorv::Testing::WritePeFile(game.path() + "/Vellmoor.exe", exe));
  AnswerPatcher(game.path());
  // Login sets off the version refresh: the patcher answer leads to the executable, whose version
  // is read and becomes the installed version.
  ASSERT_TRUE(plugin.Deliver(kLoginDataResource, kCreate, Json(R"({"platformId":"NA1"})")));

  EXPECT_EQ(plugin.configuration().gameVersion, "10.5.3.7");
  EXPECT_EQ(plugin.metadataStore()->FindRecord(4)->metadata.state,
            Api::MetadataState::incompatible);
  EXPECT_EQ(plugin.metadataStore()->FindRecord(5)->metadata.state, Api::MetadataState::watch);
}

}  // namespace
}  // namespace Zorv::Client::Replays
