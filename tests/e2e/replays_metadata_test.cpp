// The replays plug-in's metadata endpoints through the real library: the
// endpoint table it describes, creating and reading game records, the events
// that publish them, bad input, and the server lookup that a download starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "binding/json_reader.h"
#include "binding/json_writer.h"
#include "endpoint_requests.h"
#include "host/plugin_host.h"
#include "replays/store/default_trec_path.h"

namespace Zorv::Host {
namespace {

// The start of every per-game metadata endpoint and event URL. The trailing slash means the
// grouped event "OnJsonApiEvent_pex-replays_v1_metadata" never matches it.
constexpr char kMetadataPrefix[] = "/pex-replays/v1/metadata/";

// Each test gets its own PluginHost with the real library loaded and initialized. The helpers read
// back what the plug-in published, logged and sent to telemetry from that host's records.
class ReplaysMetadataTest : public ::testing::Test {
 protected:
  // Load answers an empty string on success and must come before Initialize. An ASSERT failing
  // here stops the test before its body runs.
  void SetUp() override {
    ASSERT_EQ(host.Load(PEX_REPLAYS_PATH), "");
    ASSERT_TRUE(host.Initialize());
  }

  // The id is appended as typed, with no check. For example, "77" becomes
  // "/pex-replays/v1/metadata/77", so malformed ids reach the plug-in's own parsing.
  EndpointAnswer GetMetadata(const std::string& gameId) {
    return host.CallModule(HOST_METHOD_GET, kMetadataPrefix + gameId);
  }
  // "url type payload" of every metadata event published so far, in order.
  std::vector<std::string> MetadataEvents() const {
    std::vector<std::string> events;
    for (const PublishedEvent& event : host.Events()) {
      // rfind with position 0 only looks for a match at the very start, so this is a starts-with
      // test. The grouped per-resource events are skipped here.
      if (event.name.rfind(kMetadataPrefix, 0) != 0) continue;
      // The event type is printed as a number; every record change the tests expect is published
      // with type 1.
      events.push_back(event.name + " " + std::to_string(event.eventType) + " " +
                       ToJsonText(event.payload));
    }
    return events;
  }
  // Messages the plug-in logged at `level` since `from`, in order.
  std::vector<std::string> Messages(int32_t level, size_t from = 0) const {
    std::vector<std::string> messages;
    // Starting at `from` lets a test see only what was logged after a point it saved. A `from` at
    // or past the end yields an empty list.
    for (size_t i = from; i < host.Logs().size(); ++i) {
      // The tests read the plug-in's "handling" and server lines at level 0 and its warnings at
      // level 1.
      if (host.Logs()[i].level == level) messages.push_back(host.Logs()[i].message);
    }
    return messages;
  }
  // "step response" of every telemetry event of the download journey.
  std::vector<std::string> DownloadMetrics() {
    std::vector<std::string> steps;
    for (const CallRequest& call : host.Resources().Calls()) {
      // Only the downloadingReplay journey is kept; other telemetry and the plug-in's resource
      // reads are skipped.
      if (call.url != "/telemetry/v1/events/tnk-be-pex-replays.downloadingReplay") continue;
      // The first argument of a telemetry call holds its field object.
      const BindingProperty& fields = call.arguments.at(0);
      std::string step(fields.find("step").asString());
      // The response is appended only when present, so the click step reads "click" and a lookup
      // reply reads, for example, "metadata-response-ok ok".
      if (!fields.find("response").isEmpty()) {
        step += " ";
        step += fields.find("response").asString();
      }
      steps.push_back(step);
    }
    return steps;
  }

  PluginHost host;
};

// ---- The API ------------------------------------------------------------------------------------

TEST_F(ReplaysMetadataTest, RightAfterLoadTheConfigurationHoldsItsDefaults) {
  // No resource has been set by this fixture, so every flag stays false and both strings stay
  // empty.
  const EndpointAnswer answer = host.CallModule(HOST_METHOD_GET, "/pex-replays/v1/configuration");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(ToJsonText(answer.value),
            R"({"gameVersion":"","isInTournament":false,"isLoggedIn":false,"isPatching":false,)"
            R"("isPlayingGame":false,"isPlayingReplay":false,"isReplaysEnabled":false,)"
            R"("isReplaysForEndOfGameEnabled":false,"isReplaysForMatchHistoryEnabled":false,)"
            R"("minServerVersion":"","minutesUntilReplayConsideredLost":30.0})");
  // No settings resource yet: no folder. The default is the documents folder's.
  const EndpointAnswer path = host.CallModule(HOST_METHOD_GET, "/pex-replays/v1/trecs/path");
  ASSERT_TRUE(path.ok) << path.error;
  // The path comes back as a JSON string, so an empty folder renders as two quote marks.
  EXPECT_EQ(ToJsonText(path.value), R"("")");
  const EndpointAnswer defaultPath =
      host.CallModule(HOST_METHOD_GET, "/pex-replays/v1/trecs/path/default");
  ASSERT_TRUE(defaultPath.ok) << defaultPath.error;
  // The expected value comes from the same library function the plug-in links, so this holds on
  // any machine's documents folder.
  EXPECT_EQ(defaultPath.value.asString(), Client::Replays::DefaultTrecPath());
  // Faults would hold any misuse of the host interface the plug-in made during the calls.
  EXPECT_TRUE(host.Faults().empty());
}

TEST_F(ReplaysMetadataTest, TheDescriptionListsTheTenEndpointsWithTheirArguments) {
  const ModuleApi api = host.ListModuleApi();
  std::vector<std::string> functions;
  for (const ModuleFunction& function : api.functions) {
    // A function with no result type leaves "->" followed directly by the space before its first
    // argument, as in "-> gameId:uint64".
    std::string text = (function.method == HOST_METHOD_GET ? "GET " : "POST ") +
                       function.pathTemplate + " ->" + function.resultTypeName;
    for (const ModuleArgument& argument : function.arguments) {
      // Path arguments print bare; an argument read from the request body is marked "(body)".
      text += " " + argument.name + (argument.location == ARGUMENT_LOCATION_BODY ? "(body)" : "") +
              ":" + argument.typeName;
    }
    functions.push_back(text);
  }
  // The vectors are compared in order, so this also pins the order in which the endpoints are
  // described.
  EXPECT_EQ(functions, (std::vector<std::string>{
                           "GET /pex-replays/v1/configuration ->PexReplaysReplaysConfiguration",
                           "POST /pex-replays/v1/metadata/{gameId}/create/gameVersion/"
                           "{gameVersion}/gameType/{gameType}/queueId/{queueId} -> gameId:uint64 "
                           "gameVersion:string gameType:string queueId:int32",
                           "POST /pex-replays/v2/metadata/{gameId}/create -> gameId:uint64 "
                           "request(body):PexReplaysReplayCreateMetadata",
                           "GET /pex-replays/v1/metadata/{gameId} ->PexReplaysReplayMetadata "
                           "gameId:uint64",
                           "POST /pex-replays/v1/trecs/{gameId}/download -> gameId:uint64 "
                           "contextData(body):PexReplaysReplayContextData",
                           "POST /pex-replays/v1/trecs/{gameId}/download/graceful -> "
                           "gameId:uint64 contextData(body):PexReplaysReplayContextData",
                           "POST /pex-replays/v1/trecs/scan ->",
                           "GET /pex-replays/v1/trecs/path ->string",
                           "GET /pex-replays/v1/trecs/path/default ->string",
                           "POST /pex-replays/v1/trecs/{gameId}/watch -> gameId:uint64 "
                           "contextData(body):PexReplaysReplayContextData",
                       }));
  // These types must be findable by name in the description, not only the ones used as endpoint
  // results.
  for (const char* type : {"PexReplaysReplaysConfiguration", "PexReplaysMetadataState",
                           "PexReplaysReplaysSettingsResource", "ReplayResponseStatus",
                           "MultipleReplayMetadataRequestV2", "DownloadUrlResponseV2"}) {
    EXPECT_NE(api.FindType(type), nullptr) << type;
  }
}

// ---- Create and read ----------------------------------------------------------------------------

TEST_F(ReplaysMetadataTest, GetOfAnUnknownGameAnswersNotFoundAndCreatesNothing) {
  // Two rounds check that a GET does not create a record. The second lookup must fail the same way
  // and log the same single warning.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Saved each round so Messages sees only that round's warning.
    const size_t logged = host.Logs().size();
    const EndpointAnswer answer = GetMetadata("77");
    // found means the route matched; the 404 comes from the plug-in, not from a missing endpoint.
    EXPECT_TRUE(answer.found);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.error,
              "Plugin found no local metadata. Try using the POST metadata create endpoint first.");
    EXPECT_EQ(Messages(1, logged),
              (std::vector<std::string>{"Plugin found no local metadata for Replay '77'"}));
  }
  EXPECT_TRUE(MetadataEvents().empty());
}

TEST_F(ReplaysMetadataTest, CreateMakesARecordThatGetReads) {
  const size_t logged = host.Logs().size();
  // Neither field sets a queue, and the game type is CLASSIC, so the record is created as
  // downloadable.
  EndpointAnswer answer =
      CreateMetadata(host, "42", R"({"gameVersion":"10.5.1.2","gameType":"CLASSIC"})");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(Messages(0, logged),
            (std::vector<std::string>{"Plugin handling Replay '42' CREATE METADATA"}));
  answer = GetMetadata("42");
  ASSERT_TRUE(answer.ok) << answer.error;
  // A fresh record starts in "download" with progress 0.
  EXPECT_EQ(ToJsonText(answer.value), R"({"downloadProgress":0,"gameId":42,"state":"download"})");
  EXPECT_TRUE(MetadataEvents().empty()) << "a new record in download is no change";

  // The v1 route carries every field in the path; queueId 420 must parse as an int32.
  answer = host.CallModule(HOST_METHOD_POST,
                           "/pex-replays/v1/metadata/43/create/gameVersion/10.5.1.2/gameType/"
                           "CLASSIC/queueId/420");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(StateOf(host, "43"), "download");
}

TEST_F(ReplaysMetadataTest, UnsupportedGamesArePublishedAsTheyAreCreated) {
  // TUTORIAL_GAME with queue 420 is judged unsupported, and that state is published at creation.
  ASSERT_TRUE(CreateMetadata(host, "5", R"({"gameType":"TUTORIAL_GAME","queueId":420})").ok);
  ASSERT_TRUE(CreateMetadata(host, "6", R"({"gameType":"TUTORIAL_GAME"})").ok)
      << "no queue: not judged";
  // An unknown game version under CLASSIC and queue 850 is also judged unsupported.
  ASSERT_TRUE(host.CallModule(HOST_METHOD_POST,
                              "/pex-replays/v1/metadata/7/create/gameVersion/unknown_version/"
                              "gameType/CLASSIC/queueId/850")
                  .ok);
  // Recreating game 5 replaces its record. The move from unsupported back to download is a change,
  // so it publishes the third event.
  ASSERT_TRUE(CreateMetadata(host, "5", R"({"gameType":"CLASSIC"})").ok)
      << "queue 420 of CLASSIC is fine";
  // Game 6 never appears because it stayed in download; the two unsupported games appear in
  // creation order.
  EXPECT_EQ(
      MetadataEvents(),
      (std::vector<std::string>{
          R"(/pex-replays/v1/metadata/5 1 {"downloadProgress":0,"gameId":5,"state":"unsupported"})",
          R"(/pex-replays/v1/metadata/7 1 {"downloadProgress":0,"gameId":7,"state":"unsupported"})",
          R"(/pex-replays/v1/metadata/5 1 {"downloadProgress":0,"gameId":5,"state":"download"})",
      }));
  // Each change also goes out under the grouped event of the metadata resource.
  size_t grouped = 0;
  // Three changes give three grouped events, one beside each per-game event.
  for (const PublishedEvent& event : host.Events()) {
    grouped += event.name == "OnJsonApiEvent_pex-replays_v1_metadata" ? 1 : 0;
  }
  EXPECT_EQ(grouped, 3u);
  EXPECT_EQ(StateOf(host, "6"), "download");
}

TEST_F(ReplaysMetadataTest, BadInputIsRefusedBeforeAnyRecordExists) {
  // 200000 nested brackets, to exceed any depth limit of the body reader.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // "[0" plus 1,500,000 copies of ",0" plus "]" is 3,000,003 bytes of valid JSON, to exceed any
  // size limit.
  std::string large = "[0";
  for (int i = 0; i < 1500000; ++i) large += ",0";
  large += "]";
  struct Case {
    const char* name;
    uint32_t method;
    std::string url;
    // Left empty for the cases whose arguments all sit in the path.
    std::string body;  // none when empty
  };
  const Case cases[] = {
      {"id not a number", HOST_METHOD_POST, "/pex-replays/v2/metadata/abc/create", "{}"},
      {"negative id", HOST_METHOD_POST, "/pex-replays/v2/metadata/-1/create", "{}"},
      {"id past 64 bits", HOST_METHOD_POST, "/pex-replays/v2/metadata/18446744073709551616/create",
       "{}"},
      {"id with a tail", HOST_METHOD_POST, "/pex-replays/v2/metadata/12x/create", "{}"},
      {"v1 queue not a number", HOST_METHOD_POST,
       "/pex-replays/v1/metadata/9/create/gameVersion/1/gameType/T/queueId/q", ""},
      {"v1 queue past 32 bits", HOST_METHOD_POST,
       "/pex-replays/v1/metadata/9/create/gameVersion/1/gameType/T/queueId/2147483648", ""},
      {"get id not a number", HOST_METHOD_GET, "/pex-replays/v1/metadata/abc", ""},
      {"body an array", HOST_METHOD_POST, "/pex-replays/v2/metadata/9/create", "[1,2]"},
      {"body a text", HOST_METHOD_POST, "/pex-replays/v2/metadata/9/create", R"("x")"},
      {"field of the wrong kind", HOST_METHOD_POST, "/pex-replays/v2/metadata/9/create",
       R"({"queueId":{"value":420}})"},
      {"body not JSON", HOST_METHOD_POST, "/pex-replays/v2/metadata/9/create", "{"},
      {"body of several megabytes", HOST_METHOD_POST, "/pex-replays/v2/metadata/9/create", large},
      {"deeply nested body", HOST_METHOD_POST, "/pex-replays/v2/metadata/9/create", deep},
      {"download id not a number", HOST_METHOD_POST, "/pex-replays/v1/trecs/x/download", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndpointCall call;
    call.method = c.method;
    call.url = c.url;
    // Without a body, no content type is set and hasBody stays false, so those calls carry no
    // payload at all.
    if (!c.body.empty()) {
      call.contentType = "application/json";
      call.body = c.body;
      call.hasBody = true;
    }
    const EndpointAnswer answer = host.CallModule(call);
    // Every case reaches its endpoint, so each 400 comes from argument checking rather than
    // routing.
    EXPECT_TRUE(answer.found);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.status, 400) << answer.error;
  }
  // These are the ids a lenient parse of the cases could have produced: 9 from the bodies, 12 from
  // "12x", the uint64 maximum from an overflow clamp, and 0 from a failed conversion. StateOf
  // answers "404" when no record exists.
  for (const char* gameId : {"9", "12", "18446744073709551615", "0"}) {
    EXPECT_EQ(StateOf(host, gameId), "404") << gameId;
  }
  EXPECT_TRUE(MetadataEvents().empty());
  // A refused download must not reach the server lookup either.
  EXPECT_TRUE(host.ServiceProxy().Requests().empty());
  EXPECT_TRUE(host.Faults().empty());
}

// ---- The server lookup --------------------------------------------------------------------------

TEST_F(ReplaysMetadataTest, ADownloadLooksTheGameUpOnTheServer) {
  // Scripted before the download, so the lookup finds game 8 with status OK.
  host.ServiceProxy().Answer(
      "replays.retrieval", "getMultipleMetadata",
      ServiceAnswer::Payload(
          R"({"metadataResponses":[{"gameId":8,"status":"OK","metadata":{"gameVersion":"10.5.1.2","fileSize":9}}]})"));
  const size_t logged = host.Logs().size();
  const EndpointAnswer answer =
      Post(host, "/pex-replays/v1/trecs/8/download", R"({"componentType":"match-history"})");
  ASSERT_TRUE(answer.ok) << answer.error;
  // The lookup is queued work that runs only when the host drains it, after the POST has already
  // answered.
  host.RunPending();

  ASSERT_EQ(host.ServiceProxy().Requests().size(), 1u);
  EXPECT_EQ(host.ServiceProxy().Requests()[0].serviceName, "replays.retrieval");
  EXPECT_EQ(host.ServiceProxy().Requests()[0].methodName, "getMultipleMetadata");
  // No login data yet: the platform id is empty.
  const BindingResult request = FromJsonText(host.ServiceProxy().Requests()[0].payload);
  ASSERT_TRUE(request.success);
  EXPECT_EQ(request.value.find("platformId").asString(), "");
  EXPECT_EQ(ToJsonText(request.value.find("gameIds")), "[8]");
  EXPECT_EQ(request.value.size(), 2u);
  // The record passes through "checking" to "found". The download POST alone creates it, with no
  // earlier create call.
  EXPECT_EQ(
      MetadataEvents(),
      (std::vector<std::string>{
          R"(/pex-replays/v1/metadata/8 1 {"downloadProgress":0,"gameId":8,"state":"checking"})",
          R"(/pex-replays/v1/metadata/8 1 {"downloadProgress":0,"gameId":8,"state":"found"})",
      }));
  // Each line is searched for anywhere, since other info lines may come between them.
  const std::vector<std::string> okay = Messages(0, logged);
  for (const char* line :
       {"Plugin handling Replay '8' player action, DOWNLOAD, componentType=match-history",
        "Plugin server request, LCDS retrieve metadata for game '8'",
        "Plugin server response OK, LCDS retrieve metadata for game '8': response=ok"}) {
    EXPECT_NE(std::find(okay.begin(), okay.end(), line), okay.end()) << line;
  }
  EXPECT_TRUE(Messages(1, logged).empty());
  EXPECT_EQ(DownloadMetrics(),
            (std::vector<std::string>{"click", "metadata-request", "metadata-response-ok ok"}));
  // Each click event must record the graceful flag and the component type taken from the request
  // body.
  for (const CallRequest& call : host.Resources().Calls()) {
    // The module also reads the resources it follows; only telemetry carries fields.
    if (call.url.rfind("/telemetry/", 0) != 0) continue;
    const BindingProperty& fields = call.arguments.at(0);
    if (fields.find("step").asString() != "click") continue;
    // The flag travels as the text "false", not as a JSON boolean.
    EXPECT_EQ(fields.find("graceful").asString(), "false");
    EXPECT_EQ(fields.find("componentType").asString(), "match-history");
  }
}

TEST_F(ReplaysMetadataTest, AGracefulDownloadLooksTheGameUpFourSecondsLater) {
  host.ServiceProxy().Answer(
      "replays.retrieval", "getMultipleMetadata",
      ServiceAnswer::Payload(R"({"metadataResponses":[{"gameId":9,"status":"OK"}]})"));
  const size_t logged = host.Logs().size();
  ASSERT_TRUE(
      Post(host, "/pex-replays/v1/trecs/9/download/graceful", R"({"componentType":"eog"})").ok);
  EXPECT_EQ(Messages(0, logged).at(0),
            "Plugin handling Replay '9' player action, DOWNLOAD GRACEFUL, componentType=eog");
  // The click telemetry is the last host call made before the POST answered, so back() is that
  // event.
  const CallRequest& click = host.Resources().Calls().back();
  EXPECT_EQ(click.arguments.at(0).find("step").asString(), "click");
  EXPECT_EQ(click.arguments.at(0).find("graceful").asString(), "true");
  EXPECT_EQ(click.arguments.at(0).find("componentType").asString(), "eog");

  // At 3999 ms nothing has been sent and the record waits in "checking". One more millisecond
  // reaches 4000 ms and the lookup fires.
  host.Advance(std::chrono::milliseconds(3999));
  EXPECT_TRUE(host.ServiceProxy().Requests().empty());
  EXPECT_EQ(StateOf(host, "9"), "checking");
  host.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(host.ServiceProxy().Requests().size(), 1u);
  EXPECT_EQ(StateOf(host, "9"), "found");
}

TEST_F(ReplaysMetadataTest, LookupOutcomesDecideTheRecordsState) {
  struct Case {
    const char* name;
    ServiceAnswer answer;
    const char* createBody;  // before the download
    const char* state;
    std::vector<std::string> warnings;
    std::string lastMetric;
  };
  // The first item (game 1) carries the status under test; the second item is always OK. Only the
  // first item decides the outcome, whatever id was requested.
  const auto items = [](const char* status) {
    return std::string(R"({"metadataResponses":[{"gameId":1,"status":")") + status +
           R"(","metadata":{"gameVersion":"","fileSize":0}},{"gameId":2,"status":"OK"}]})";
  };
  // The lost and retry outcomes differ only in gameEnd. A game end of 0 is long past the 30-minute
  // limit, while the large value lies in the future, so the plug-in retries instead.
  const Case cases[] = {
      {"first item expired",
       ServiceAnswer::Payload(items("EXPIRED")),
       "{}",
       "missingOrExpired",
       {},
       "metadata-response-ok expired"},
      {"not found, game ended long ago",
       ServiceAnswer::Payload(items("NOT_FOUND")),
       R"({"gameEnd":0})",
       "lost",
       {},
       "metadata-response-ok notFound"},
      {"not found, game ends in the future",
       ServiceAnswer::Payload(items("NOT_FOUND")),
       R"({"gameEnd":4102444800000})",
       "retryDownload",
       {},
       "metadata-response-ok notFound"},
      {"first item answers a server error",
       ServiceAnswer::Payload(items("INTERNAL_SERVER_ERROR")),
       "{}",
       "error",
       {},
       "metadata-response-ok internalServerError"},
      {"first item answers a bad request: the record stays as it was",
       ServiceAnswer::Payload(items("BAD_REQUEST")),
       "{}",
       "checking",
       {},
       "metadata-response-ok badRequest"},
      {"server error",
       ServiceAnswer::Error("server down"),
       "{}",
       "error",
       {"Plugin server response ERROR, LCDS retrieve metadata for game '%': code=0",
        "MetadataStore: replays metadata request for game '%' failed with error code '0'"},
       "metadata-response-error server down"},
      {"empty answer",
       ServiceAnswer::Payload(R"({"metadataResponses":[]})"),
       "{}",
       "error",
       {"Plugin server response OK, LCDS retrieve metadata for game '%': empty response",
        "MetadataStore: replays metadata request for game '%' failed with error code '0'"},
       "metadata-response-ok Failed with empty response"},
      {"answer of the wrong shape",
       ServiceAnswer::Payload(R"({"metadataResponses":7})"),
       "{}",
       "error",
       {"Plugin server response ERROR, LCDS retrieve metadata for game '%': code=0",
        "MetadataStore: replays metadata request for game '%' failed with error code '0'"},
       "metadata-response-error Failed to deserialize response payload"},
  };
  // Each case uses a new id from 101 to 108, so no case sees a record left by an earlier one.
  int gameId = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::to_string(++gameId);
    // Each case scripts its own server answer before its download.
    host.ServiceProxy().Answer("replays.retrieval", "getMultipleMetadata", c.answer);
    ASSERT_TRUE(CreateMetadata(host, id, c.createBody).ok);
    const size_t logged = host.Logs().size();
    ASSERT_TRUE(Post(host, "/pex-replays/v1/trecs/" + id + "/download", "{}").ok);
    host.RunPending();
    EXPECT_EQ(StateOf(host, id), c.state);
    std::vector<std::string> warnings;
    // Only the first '%' is replaced. For example, for the server-error case, "game '%'" becomes
    // "game '106'".
    for (std::string line : c.warnings) warnings.push_back(line.replace(line.find('%'), 1, id));
    EXPECT_EQ(Messages(1, logged), warnings);
    // Only the last step is checked, and only up to the expected text's length, so any extra
    // detail after it is allowed.
    const std::string lastMetric = DownloadMetrics().back();
    EXPECT_EQ(lastMetric.substr(0, c.lastMetric.size()), c.lastMetric);
  }
  // The failing and malformed answers must not make the plug-in misuse the host.
  EXPECT_TRUE(host.Faults().empty());
}

}  // namespace
}  // namespace Zorv::Host
