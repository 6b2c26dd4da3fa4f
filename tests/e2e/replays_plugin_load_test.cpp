// The real plug-in library through the C boundary: registration, version
// checks, memory statistics, the API description, Initialize and Shutdown.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "host/plugin_host.h"

namespace Zorv::Host {
namespace {

// Joins two 32-bit words, low word first. For example, words 5 and 1 give 5 + 2^32 = 4294967301.
uint64_t Word64(const std::array<uint32_t, ZORV_MEMORY_STATS_WORDS>& words, size_t index) {
  return words[index] | (uint64_t{words[index + 1]} << 32);
}

// Hosts 18.0.0, 18.0.5 and 18.3.0 are all accepted, and the plug-in reports 18.0.0 whichever one
// loads it.
TEST(ReplaysPluginLoadTest, RegistrationAnswersTheModuleVersionAndIdentity) {
  for (const HostVersion version :
       {HostVersion{18, 0, 0}, HostVersion{18, 0, 5}, HostVersion{18, 3, 0}}) {
    SCOPED_TRACE(std::to_string(version.minor) + "." + std::to_string(version.patch));
    PluginHost host;
    ASSERT_EQ(host.Load(PEX_REPLAYS_PATH, version), "");
    const PluginRegistration& answer = host.Registration();
    EXPECT_EQ(answer.major, 18u);
    EXPECT_EQ(answer.minor, 0u);
    EXPECT_EQ(answer.patch, 0u);
    ASSERT_NE(answer.shortName, nullptr);
    EXPECT_STREQ(answer.shortName, "pex-replays");
    EXPECT_NE(answer.apiDescription, nullptr);
  }
}

TEST(ReplaysPluginLoadDeathTest, AnIncompatibleHostStopsTheProcess) {
  // The threadsafe style re-runs the test binary for each death check, so the dying load never
  // touches the parent's state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Major versions 17 and 19 are refused. The process must end with output containing the expected
  // code.
  for (const HostVersion version : {HostVersion{17, 9, 9}, HostVersion{19, 0, 0}}) {
    EXPECT_DEATH(
        {
          PluginHost host;
          static_cast<void>(host.Load(PEX_REPLAYS_PATH, version));
        },
        "ALE-EECF0606");
  }
}

TEST(ReplaysPluginLoadTest, MemoryStatisticsKeepTheirLastWordsZero) {
  PluginHost host;
  ASSERT_EQ(host.Load(PEX_REPLAYS_PATH), "");
  // The stats are read straight after Load, with no Initialize.
  const auto words = host.MemoryStats();
  EXPECT_EQ(words[12], 0u);
  EXPECT_EQ(words[13], 0u);
  // The pairs at 0, 4 and 8 are peak, allocated and freed bytes. The pairs at 6 and 10 are
  // compared as the number of allocations and of frees.
  const uint64_t peak = Word64(words, 0);
  const uint64_t allocated = Word64(words, 4);
  const uint64_t freed = Word64(words, 8);
  EXPECT_GE(allocated, freed);
  // The peak can never be lower than what is still live, allocated minus freed.
  EXPECT_GE(peak, allocated - freed);
  EXPECT_GE(Word64(words, 6), Word64(words, 10)) << "no more frees than allocations";
}

TEST(ReplaysPluginLoadTest, DescriptionHoldsTheFrameworkTypesAndEvents) {
  PluginHost host;
  ASSERT_EQ(host.Load(PEX_REPLAYS_PATH), "");
  // The registration test already checks this pointer is not null.
  const ApiDescription& description = *host.Registration().apiDescription;

  std::set<std::string> types;
  for (uint32_t i = 0; i < description.typeCount; ++i) {
    const TypeRecord& type = description.types[i];
    types.insert(type.name);
    // The framework's event-kind enum must keep three values, with Delete as 2 in the zclient
    // namespace.
    if (std::string(type.name) == "PluginResourceEventType") {
      EXPECT_NE(type.isEnum, 0u);
      ASSERT_EQ(type.enumeratorCount, 3u);
      EXPECT_STREQ(type.enumerators[2].name, "Delete");
      EXPECT_EQ(type.enumerators[2].value, 2);
      EXPECT_STREQ(type.namespaceName, "zclient");
    }
  }
  for (const char* name : {"PluginManagerState", "PluginManagerResource", "PluginResourceEventType",
                           "PluginResourceEvent", "PluginLcdsEvent", "PluginLcdsResponse",
                           "PluginServiceProxyResponse"}) {
    EXPECT_EQ(types.count(name), 1u) << name;
  }

  struct Event {
    std::string payload;
    std::string description;
  };
  std::map<std::string, Event> events;
  uint32_t listed = 0;
  // Events form a linked list through next, ending at null. Counting while walking checks the list
  // against eventCount.
  for (const EventDescriptionRecord* event = description.events; event; event = event->next) {
    events[event->name] = Event{event->payloadTypeName, event->description};
    ++listed;
  }
  EXPECT_EQ(listed, description.eventCount) << "the list and the count agree";
  // operator[] inserts an empty Event for a missing name, so an absent event fails the comparison
  // instead of crashing.
  EXPECT_EQ(events["OnJsonApiEvent"].payload, "PluginResourceEvent");
  EXPECT_EQ(events["OnJsonApiEvent"].description, "Fired when a resource is changed.");
  EXPECT_EQ(events["OnLcdsEvent"].payload, "PluginLcdsEvent");
  for (const char* name :
       {"OnServiceProxyUuidEvent", "OnServiceProxyMethodEvent", "OnServiceProxyAsyncEvent"}) {
    EXPECT_EQ(events[name].payload, "PluginServiceProxyResponse") << name;
  }
}

// A host groups what a module serves by the module's tags: every type and
// endpoint the plug-in registers carries them; the framework's own types keep theirs.
TEST(ReplaysPluginLoadTest, EveryTypeAndEndpointOfThePluginCarriesItsTags) {
  PluginHost host;
  ASSERT_EQ(host.Load(PEX_REPLAYS_PATH), "");
  const ModuleApi api = host.ListModuleApi();
  const std::vector<std::string> tags = {"Plugins", "Plugin pex-replays"};
  const std::set<std::string> contractTypes = {"ReplayResponseStatus",
                                               "ReplayMetadataV2",
                                               "MultipleReplayMetadataResponseItemV2",
                                               "MultipleReplayMetadataResponseV2",
                                               "MultipleReplayMetadataRequestV2",
                                               "DownloadUrlRequestV2",
                                               "DownloadUrlResponseV2"};
  size_t apiTypes = 0;
  size_t contracts = 0;
  for (const ModuleType& type : api.types) {
    // Names starting with "PexReplays" are the plug-in's API types, and the listed names are its
    // server contract types. Every other type is skipped and must not count.
    if (type.name.starts_with("PexReplays")) {
      ++apiTypes;
    } else if (contractTypes.count(type.name) != 0) {
      ++contracts;
    } else {
      continue;
    }
    EXPECT_EQ(type.tags, tags) << type.name;
  }
  // Fifteen API types and all seven contract types must be found.
  EXPECT_EQ(apiTypes, 15u);
  EXPECT_EQ(contracts, contractTypes.size());
  const ModuleType* frameworkType = api.FindType("PluginResourceEvent");
  ASSERT_NE(frameworkType, nullptr);
  // A framework type the plug-in reuses must keep its own empty tag list.
  EXPECT_TRUE(frameworkType->tags.empty());

  ASSERT_EQ(api.functions.size(), 10u);
  for (const ModuleFunction& function : api.functions)
    EXPECT_EQ(function.tags, tags) << function.name;
}

TEST(ReplaysPluginLoadTest, ShutdownEndsEverySubscriptionThatInitializeMade) {
  PluginHost host;
  ASSERT_EQ(host.Load(PEX_REPLAYS_PATH), "");
  // 42 is the host handle the plug-in must pass back with each subscription.
  ASSERT_TRUE(host.Initialize(42));
  std::multiset<std::string> subscribed;
  for (const EventBus::Subscription& subscription : host.Bus().Subscriptions()) {
    EXPECT_EQ(subscription.hostHandle, 42u) << subscription.name;
    subscribed.insert(subscription.name);
  }
  // At least the framework's own service-proxy answers are followed.
  for (const char* name :
       {"OnServiceProxyUuidEvent", "OnServiceProxyMethodEvent", "OnServiceProxyAsyncEvent"}) {
    EXPECT_EQ(subscribed.count(name), 1u) << name;
  }

  host.Shutdown();
  // A multiset compares counts, so a name subscribed twice must also be ended twice.
  EXPECT_EQ(std::multiset<std::string>(host.Unsubscribed().begin(), host.Unsubscribed().end()),
            subscribed);
  // Shutdown clears the module pointer the registration held.
  EXPECT_EQ(host.Registration().module, nullptr);
  // Every handle the host issued to the plug-in must have been released.
  EXPECT_EQ(host.Ledger().released, host.Ledger().issued);
  // The streamed message is evaluated only when the check fails, so front() is read only when
  // Faults is not empty.
  EXPECT_TRUE(host.Faults().empty()) << host.Faults().front();
}

}  // namespace
}  // namespace Zorv::Host
