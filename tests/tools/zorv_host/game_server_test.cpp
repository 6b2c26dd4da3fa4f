// The simulated game server, its lookups driven by the real plug-in library on
// virtual time: server games and games it does not have, the download address,
// each rule, and the file route's refusal of names outside the server folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "binding/json_reader.h"
#include "binding/json_writer.h"
#include "demo_host.h"
#include "host/plugin_host.h"
#include "support/temp_folder.h"
#include "zorv-host/demo_workspace.h"
#include "zorv-host/game_server.h"
#include "zorv-host/workspace.h"

namespace Zorv::Host {
namespace {

namespace fs = std::filesystem;

constexpr char kBase[] = "http://127.0.0.1:8899/zorv-host/v1/server/files/";

// Each test gets a fresh temporary workspace with the host started on it. The server is declared
// after the host, so it is built once the host exists and is destroyed before it.
class GameServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartDemoHost(workspace, host)); }

  // Starts a download of the game and runs the host until it settles.
  void Download(uint64_t gameId) {
    // CallModule must accept the POST. RunPending then runs the host work it queued, so the game's
    // state can be read as soon as Download returns.
    EndpointCall call;
    call.method = HOST_METHOD_POST;
    call.url = "/pex-replays/v1/trecs/" + std::to_string(gameId) + "/download";
    call.contentType = "application/json";
    call.body = R"({"componentType":"test"})";
    call.hasBody = true;
    ASSERT_TRUE(host.CallModule(call).ok);
    host.RunPending();
  }
  // On success this gives the answer's "state" field, and otherwise the HTTP status as text, so a
  // failed call still shows up in the comparison.
  std::string StateOf(uint64_t gameId) {
    const EndpointAnswer answer =
        host.CallModule(HOST_METHOD_GET, "/pex-replays/v1/metadata/" + std::to_string(gameId));
    return answer.ok ? std::string(answer.value.find("state").asString())
                     : std::to_string(answer.status);
  }
  // The last answer the server delivered, as {payload, status, error}.
  BindingProperty LastDelivered() {
    // Empty is checked first because back() on an empty vector is undefined. A default
    // BindingProperty then yields empty "error" and "payload" lookups.
    return host.ServiceProxy().Delivered().empty() ? BindingProperty()
                                                   : host.ServiceProxy().Delivered().back();
  }
  Testing::TempFolder temp{"game_server"};
  Workspace workspace{temp.path() + "/ws"};
  PluginHost host;
  GameServer server{host, workspace.ServerFolder(),
                    [](const std::string& name) { return kBase + name; }};
};

TEST_F(GameServerTest, MethodsAnswerFromTheServerFolder) {
  // The expected metadata payload carries the real size of the file, so it is read from disk.
  const std::string size =
      std::to_string(fs::file_size(workspace.ServerFolder() + "/NA1-6001.trec"));
  // A known and an unknown id asked for together produce one response: NOT_FOUND for the unknown
  // id, with fileSize 0 and an empty version, and nothing for 6001.
  const std::string notFound =
      R"({"metadataResponses":[{"gameId":6009,"metadata":{"fileSize":0,"gameVersion":""},"status":"NOT_FOUND"}]})";
  struct Case {
    const char* method;
    const char* payload;  // as the plug-in sends it
    std::string answer;   // the delivered payload, or the error
  };
  // A platform the server has no file for gives NOT_FOUND. An empty list gives an empty list. A
  // string id or broken JSON gives an error. A platform with path signs, or an unknown game, gives
  // an empty url.
  const Case cases[] = {
      {"getMultipleMetadata", R"({"gameIds":[6001],"platformId":"NA1"})",
       R"({"metadataResponses":[{"gameId":6001,"metadata":{"fileSize":)" + size +
           R"(,"gameVersion":"14.3.498.1120"},"status":"OK"}]})"},
      {"getMultipleMetadata", R"({"gameIds":[6009,6001],"platformId":"NA1"})", notFound},
      {"getMultipleMetadata", R"({"gameIds":[6001],"platformId":"EUW1"})",
       R"({"metadataResponses":[{"gameId":6001,"metadata":{"fileSize":0,"gameVersion":""},"status":"NOT_FOUND"}]})"},
      {"getMultipleMetadata", R"({"gameIds":[],"platformId":"NA1"})",
       R"({"metadataResponses":[]})"},
      {"getMultipleMetadata", R"({"gameIds":["6001"]})",
       "getMultipleMetadata: a game id is not an unsigned number"},
      {"getMultipleMetadata", "[", "getMultipleMetadata: Error: "},
      {"getDownloadUrl", R"({"gameId":6001,"platformId":"NA1"})",
       R"({"url":"http://127.0.0.1:8899/zorv-host/v1/server/files/NA1-6001.trec"})"},
      {"getDownloadUrl", R"({"gameId":6009,"platformId":"NA1"})", R"({"url":""})"},
      {"getDownloadUrl", R"({"gameId":6001,"platformId":"../server/NA1"})", R"({"url":""})"},
      {"getDownloadUrl", R"({"platformId":"NA1"})",
       R"(getDownloadUrl: "gameId" is not an unsigned number)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.payload);
    // The call takes four arguments: the replay service, the method, the number 1 and the payload
    // as text, with their names left empty.
    std::vector<BindingProperty> arguments(4);
    arguments[0] = kReplayService;
    arguments[1] = c.method;
    arguments[2] = uint64_t{1};
    arguments[3] = c.payload;
    CallRequest request;
    request.method = HOST_METHOD_POST;
    request.url = request.path = kServiceProxyUuidRequestPath;
    request.argumentNames.assign(4, "");
    request.arguments = std::move(arguments);
    // Route only has to be accepted. The server's answer is delivered while RunPending runs the
    // host work.
    ASSERT_NE(host.Resources().Route(request).kind, CallAnswer::Kind::Error);
    host.RunPending();
    const BindingProperty delivered = LastDelivered();
    // An answer without an error must match exactly. With an error, c.answer only has to be its
    // prefix (rfind at 0 returns 0), since the parser's text after "Error: " is not fixed.
    if (delivered.find("error").asString().empty()) {
      EXPECT_EQ(delivered.find("payload").asString(), c.answer);
    } else {
      EXPECT_EQ(delivered.find("error").asString().rfind(c.answer, 0), 0u)
          << delivered.find("error").asString();
    }
  }
  const std::optional<std::string> file = server.FileFor("NA1-6001.trec");
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, workspace.ServerFolder() + "/NA1-6001.trec");
}

// With no rule and no file the state is retryDownload. A rule with status EXPIRED gives
// missingOrExpired, and a rule with an error gives error.
TEST_F(GameServerTest, RulesAndMissingGamesDecideTheLookup) {
  struct Case {
    const char* name;
    uint64_t gameId;
    const char* rule;  // null: none
    const char* state;
  };
  const Case cases[] = {
      {"a game the server does not have", 7777, nullptr, "retryDownload"},
      {"status", 6001, R"({"status": "EXPIRED"})", "missingOrExpired"},
      {"error", 6002, R"({"error": "the server is on fire"})", "error"},
  };
  // The cases share one host and run in order, so the check after the loop sees what 6002's error
  // rule delivered.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rule) {
      ASSERT_EQ(server.SetRule(c.gameId, c.rule), "");
    }
    Download(c.gameId);
    EXPECT_EQ(StateOf(c.gameId), c.state);
  }
  EXPECT_EQ(LastDelivered().find("error").asString(), "the server is on fire");
}

TEST_F(GameServerTest, ADelayedAnswerComesAfterItsDelayOfVirtualTime) {
  ASSERT_EQ(server.SetRule(6001, R"({"status": "NOT_FOUND", "delayMs": 1500})"), "");
  // The plug-in waits by yielding, and idle yields let virtual time pass, so
  // the host's own timers look at the answers on the way.
  std::vector<size_t> answered;
  // Probes at 1.499 s and 1.501 s fall on either side of the 1500 ms delay, so the delivery count
  // moves from 0 to 1 between them.
  for (double at : {1.499, 1.501}) {
    host.ScheduleHostWork(
        "probe", [&] { answered.push_back(host.ServiceProxy().Delivered().size()); }, at);
  }
  Download(6001);
  // One more second lets the delayed NOT_FOUND finish the lookup before the state is read.
  host.Advance(std::chrono::seconds(1));
  EXPECT_EQ(answered, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(StateOf(6001), "retryDownload");
}

TEST_F(GameServerTest, NoAnswerLeavesTheLookupWaiting) {
  ASSERT_EQ(server.SetRule(6001, R"({"noAnswer": true})"), "");
  std::string stateAfterAnHour;
  // An hour of virtual time in, nothing has been delivered and the lookup is still checking.
  // Answering the one pending request with an error lets the plug-in stop waiting, so Download can
  // return.
  host.ScheduleHostWork(
      "probe",
      [&] {
        EXPECT_TRUE(host.ServiceProxy().Delivered().empty());
        stateAfterAnHour = StateOf(6001);
        // Ends the wait, so the test can end.
        host.ServiceProxy().Respond(host.ServiceProxy().Requests().at(0).uuid,
                                    ServiceAnswer::Error("released by the test"));
      },
      3600);
  Download(6001);
  EXPECT_EQ(stateAfterAnHour, "checking");
  // Over the whole hour only one request reached the service proxy.
  EXPECT_EQ(host.ServiceProxy().Requests().size(), 1u);
}

TEST_F(GameServerTest, RulesAreCheckedListedAndRemoved) {
  struct Bad {
    const char* rule;
    const char* error;
  };
  // delayMs must be a whole number from 0 up to at most 3600000, as 3600001 fails. Unknown keys, a
  // non-object and truncated JSON are refused too. None of these is stored, so Rules() stays "{}".
  const Bad bad[] = {
      {R"({"status": "expired"})", "\"status\" must be one of OK, NOT_FOUND"},
      {R"({"status": 2})", "\"status\" must be one of"},
      {R"({"error": ""})", "\"error\" must be a non-empty text"},
      {R"({"delayMs": -1})", "\"delayMs\" must be a whole number"},
      {R"({"delayMs": 1.5})", "\"delayMs\" must be a whole number"},
      {R"({"delayMs": 3600001})", "\"delayMs\" must be a whole number"},
      {R"({"noAnswer": "yes"})", "\"noAnswer\" must be true or false"},
      {R"({"url": null})", "\"url\" must be a text"},
      {R"({"status": "OK", "colour": "red"})", "unknown key \"colour\""},
      {R"(["OK"])", "expected a JSON object"},
      {R"({"status": )", "Error: "},
  };
  for (const Bad& b : bad) {
    const std::string error = server.SetRule(5, b.rule);
    EXPECT_EQ(error.rfind("rule for game 5: ", 0), 0u) << b.rule << ": " << error;
    EXPECT_NE(error.find(b.error), std::string::npos) << b.rule << ": " << error;
  }
  EXPECT_EQ(ToJsonText(server.Rules()), "{}");

  ASSERT_EQ(server.SetRule(7, R"({"status": "BAD_REQUEST", "delayMs": 0, "url": "x"})"), "");
  ASSERT_EQ(server.SetRule(6, R"({"noAnswer": true, "error": "e"})"), "");
  // Rules() lists games by their id as a text key and each rule's fields in sorted order.
  EXPECT_EQ(
      ToJsonText(server.Rules()),
      R"({"6":{"error":"e","noAnswer":true},"7":{"delayMs":0,"status":"BAD_REQUEST","url":"x"}})");
  EXPECT_TRUE(server.RemoveRule(6));
  // RemoveRule reports whether a rule was there: true the first time and false the second.
  EXPECT_FALSE(server.RemoveRule(6));
  EXPECT_EQ(ToJsonText(server.Rules()), R"({"7":{"delayMs":0,"status":"BAD_REQUEST","url":"x"}})");

  // Rules are added from id 100 up until the count reaches kMaxRules, with game 7 still among
  // them. A new id is then refused with the count in the message, while replacing 7 is allowed,
  // and once 7 is removed a new id fits again.
  for (uint64_t gameId = 100; server.Rules().size() < GameServer::kMaxRules; ++gameId) {
    ASSERT_EQ(server.SetRule(gameId, "{}"), "");
  }
  EXPECT_EQ(server.SetRule(1, "{}"), "rule for game 1: there are 1000 rules already");
  EXPECT_EQ(server.SetRule(7, "{}"), "");  // replacing one is still allowed
  EXPECT_TRUE(server.RemoveRule(7));
  EXPECT_EQ(server.SetRule(1, "{}"), "");
}

// The limit counts bytes, not letters. kMax / 2 + 1 letters of two bytes each make more than kMax
// bytes, so that text is refused even though it has fewer than kMax letters.
TEST_F(GameServerTest, RuleTextsAreBoundedInBytes) {
  constexpr size_t kMax = GameServer::kMaxRuleTextBytes;
  std::string twoByteLetters;
  for (size_t i = 0; i < kMax / 2 + 1; ++i) twoByteLetters += "\xC3\xA9";
  struct Case {
    const char* key;
    std::string text;
    const char* refusal;  // null: admitted
  };
  const char* const kUrl = "rule for game 9: \"url\" must be a text of at most 8192 bytes";
  const char* const kError =
      "rule for game 9: \"error\" must be a non-empty text of at most 8192 bytes";
  const Case cases[] = {
      {"url", std::string(kMax - 1, 'u'), nullptr},   {"url", std::string(kMax, 'u'), nullptr},
      {"url", std::string(kMax + 1, 'u'), kUrl},      {"url", twoByteLetters, kUrl},
      {"error", std::string(kMax - 1, 'e'), nullptr}, {"error", std::string(kMax, 'e'), nullptr},
      {"error", std::string(kMax + 1, 'e'), kError},  {"error", twoByteLetters, kError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " of " + std::to_string(c.text.size()) + " bytes");
    // Every case starts from the same EXPIRED rule, so a refused case can be checked to have left
    // that rule as it was.
    ASSERT_EQ(server.SetRule(9, R"({"status": "EXPIRED"})"), "");
    BindingProperty rule;
    rule.field(c.key) = c.text;
    const std::string answer = server.SetRule(9, ToJsonText(rule));
    const BindingProperty held = server.Rules().find("9");
    if (c.refusal) {
      EXPECT_EQ(answer, c.refusal);
      EXPECT_EQ(ToJsonText(held), R"({"status":"EXPIRED"})");  // the rule before stays
    } else {
      EXPECT_EQ(answer, "");
      EXPECT_EQ(held.find(c.key).asString(), c.text);
    }
  }
}

// Only plain names of regular files in the folder are served, including a symlink to such a file.
// Empty and dot names, parent paths, a backslash, an embedded NUL (a 15-byte name), a missing
// file, a directory, a symlink leading out, a FIFO and an absolute path are all refused.
TEST_F(GameServerTest, FileForServesPlainNamesOfTheServerFolderOnly) {
  const std::string folder = workspace.ServerFolder();
  fs::create_directory(folder + "/sub");
  fs::create_symlink("../host-resources.json", folder + "/out.trec");
  fs::create_symlink("NA1-6001.trec", folder + "/in.trec");
  ASSERT_EQ(::mkfifo((folder + "/fifo.trec").c_str(), 0600), 0);
  struct Case {
    std::string name;
    bool served;
  };
  const Case cases[] = {
      {"NA1-6001.trec", true},
      {"in.trec", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../host-resources.json", false},
      {"sub/../NA1-6001.trec", false},
      {"..\\host-resources.json", false},
      {std::string("NA1-6001.trec\0x", 15), false},
      {"NA1-9999.trec", false},
      {"sub", false},
      {"out.trec", false},
      {"fifo.trec", false},
      {folder + "/NA1-6001.trec", false},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> path = server.FileFor(c.name);
    EXPECT_EQ(path.has_value(), c.served) << c.name;
    if (path) {
      EXPECT_EQ(*path, folder + "/" + c.name);
    }
  }
  // Letters, digits and "-._~" stay as they are, and every other byte is percent-encoded, so é
  // becomes its two UTF-8 bytes.
  EXPECT_EQ(PercentEncode("NA 1?#/%é-._~"), "NA%201%3F%23%2F%25%C3%A9-._~");
}

}  // namespace
}  // namespace Zorv::Host
