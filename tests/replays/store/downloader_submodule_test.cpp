/*
 * Exercises DownloaderSubmodule through the DownloaderTest fixture. Each test scripts the server's
 * address answers and the web's HTTP answers, queues game ids or calls DownloadTrec directly, and
 * runs the scheduled jobs. It then checks the replay folder, the store record and its
 * publications, the metric steps and the log lines. Cases cover a full download, every failure
 * before the file is written, hostile addresses, repeated and late queuing, short writes, a
 * downloader replaced or a folder changed mid-job, large bodies and running out of memory. The
 * last test calls the static WriteFile on its own.
 */
#include "replays/store/downloader_submodule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "replays/store/downloader_fixture.h"
#include "replays/store/failing_allocation.h"
#include "replays/store/trec_file.h"

namespace Zorv::Client::Replays {
namespace {

using namespace DownloaderTesting;

// The query and fragment follow the file name, so the name taken from this address is
// "NA1-42.trec", the file the tests look for.
constexpr const char* kUrl = "https://cdn.example/a/b/NA1-42.trec?sig=1#x";

TEST_F(DownloaderTest, DownloadsTheReplayIntoTheFolderAndTheRecordBecomesWatch) {
  const std::string body = ReplayBytes();
  Serve(kUrl, body);
  downloader->QueueDownload(42);

  // Queuing publishes the downloading state at once, before any job has run.
  EXPECT_EQ(TakePublications(), (std::vector{Published(S::downloading, 42)}));
  // One job is scheduled as a timer whose name is the prefix followed only by digits, with no
  // delay.
  ASSERT_EQ(module.timers.size(), 1u);
  const std::string prefix = "replays download trec job ";
  const std::string& name = module.timers[0].name;
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  EXPECT_GT(name.size(), prefix.size());
  EXPECT_EQ(name.find_first_not_of("0123456789", prefix.size()), std::string::npos) << name;
  EXPECT_EQ(module.timers[0].delaySeconds, 0.0);
  // The flag is set as soon as the job is scheduled; a second QueueDownload before the run
  // schedules no second timer, as the test of a game queued twice shows.
  EXPECT_TRUE(downloader->downloadJobRunning());

  RunJobs();

  // The record is published at 100 while still downloading, then as watch once the file's metadata
  // is cached.
  EXPECT_EQ(TakePublications(), (std::vector{Published(S::downloading, 42, false, 100),
                                             Published(S::watch, 42, false, 100)}));
  const std::string path = PathOf("NA1-42.trec");
  EXPECT_EQ(ReadFile(path), body);
  EXPECT_EQ(Listing(replayFolder), (std::set<std::string>{"NA1-42.trec"}));
  EXPECT_EQ(store.FindRecord(42)->trecPath, path);
  EXPECT_EQ(store.FindRecord(42)->gameVersion, "14.3.1.200");
  // The steps come in this order; trecSize is the body's length in bytes.
  EXPECT_EQ(sender.steps, (std::vector<std::string>{
                              "trec-url-request", "trec-url-response-ok", "trec-download-request",
                              "trec-download-ok trecSize=" + std::to_string(body.size())}));
  EXPECT_FALSE(downloader->downloadJobRunning());
  EXPECT_TRUE(downloader->downloadQueue().empty());

  // Exactly one service-proxy call asks for the address; its fourth argument is the JSON with the
  // game id and platform id.
  ASSERT_EQ(module.calls.size(), 1u);
  EXPECT_EQ(module.calls[0].url, "/pex-login/v1/service-proxy-uuid-requests");
  ASSERT_EQ(module.calls[0].arguments.size(), 4u);
  EXPECT_EQ(module.calls[0].arguments[0], BindingProperty("replays.retrieval"));
  EXPECT_EQ(module.calls[0].arguments[1], BindingProperty("getDownloadUrl"));
  EXPECT_EQ(module.calls[0].arguments[3].asString(), R"({"gameId":42,"platformId":"NA1"})");
  // The replay itself is fetched by one host GET of the address exactly as served, query and
  // fragment included.
  ASSERT_EQ(module.requests.size(), 1u);
  const auto& request = module.requests[0];
  EXPECT_EQ(request.method, static_cast<uint32_t>(HOST_METHOD_GET));
  EXPECT_EQ(request.url, kUrl);
  EXPECT_EQ(request.headers,
            (std::vector<std::pair<std::string, std::string>>{{"user-agent", "FakeAgent/1.0"}}));
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(request.optionWord, 0u);
  EXPECT_EQ(request.optionFlag, 1u);

  // StoreLines drops lines whose message starts with "pex-replays: ". The rest show the order:
  // path set, Download state, job start, address fetch, transfer, metadata scan and cache,
  // trecPath update, job end.
  EXPECT_EQ(StoreLines(),
            (std::vector<std::string>{
                General("DownloaderSubmodule: instantiated with platform id 'NA1'"),
                General("DownloaderSubmodule: trec path set to '" + replayFolder + "'"),
                Detail("MetadataStore: update Replay '42', state->Download"),
                General("DownloaderSubmodule: Trec download job started"),
                General("DownloaderSubmodule: fetching download URL for platform 'NA1' game '42'"),
                General("DownloaderSubmodule: server request, WEB trec download for game '42'"),
                General("DownloaderSubmodule: server response OK, WEB trec download for game '42'"),
                Detail("FileManager: scanning trec for game '42' at path '" + path + "'"),
                Detail("FileManager: reading metadata from trec game '42' at path '" + path +
                       "' succeeded"),
                Detail("FileManager: caching metadata for Replay gameId '42', gameVersion "
                       "'14.3.1.200', trecPath '" +
                       path + "'"),
                Detail("MetadataStore: update Replay '42', trecPath->" + path),
                General("DownloaderSubmodule: Trec download job ending"),
            }));
}

// Each script scripts exactly the answers its failure needs; a failure before the transfer gets no
// HTTP answer, since an unscripted GET would trip the fixture's assertion.
TEST_F(DownloaderTest, EveryFailureBeforeTheFileIsWrittenMarksRetryDownload) {
  const std::string longName = std::string(300, 'n') + ".trec";
  struct Case {
    std::string name;
    std::function<void()> script;
    std::string warning;
    std::vector<std::string> steps;
  };
  // A replay folder under a regular file, so neither the folder nor the replay can be created,
  // even when permissions would not stop the write.
  const std::string blocked = folder.path() + "/file/replays";
  const std::string blockedPath = blocked + "/NA1-42.trec";
  const std::vector<Case> cases = {
      {"server answers with an error",
       [this] { FailUrl("no replay service"); },
       "DownloaderSubmodule: fetching download URL failed: platform 'NA1', game '42', error code "
       "'0'",
       {"trec-url-request", "trec-url-response-error response=no replay service"}},
      {"server answers without an address",
       [this] { ServeUrl(""); },
       "DownloaderSubmodule: server response OK, LCDS could not retrieve download URL for "
       "platform 'NA1' game '42'",
       {"trec-url-request",
        "trec-url-response-error response=server response OK, but no url returned"}},
      {"address without a file name",
       [this] { ServeUrl("https://cdn/a/b/"); },
       "DownloaderSubmodule: failed to extract filename from url for game '42'",
       {"trec-url-request", "trec-url-response-ok",
        "processing-anomaly response=Failed to extract filename from url"}},
      {"folder and name do not fit",
       [&] { ServeUrl("https://cdn/a/" + longName); },
       "DownloaderSubmodule: failed to join path '" + replayFolder + "' with filename '" +
           longName + "' for game '42'",
       {"trec-url-request", "trec-url-response-ok",
        "processing-anomaly response=Downloader failed to join path " + replayFolder +
            " with filename " + longName}},
      {"host transfer fails",
       [this] {
         ServeUrl(kUrl);
         ServeHttp({1, 0, "connection reset", false});
       },
       "DownloaderSubmodule: server response ERROR, WEB trec download failed with HTTP status 0 "
       "for gameId '42'",
       {"trec-url-request", "trec-url-response-ok", "trec-download-request",
        "trec-download-error response=Downloader server response ERROR, WEB trec download failed "
        "with HTTP status 0"}},
      {"status 404",
       [this] {
         ServeUrl(kUrl);
         ServeHttp({0, 404, "not here", false});
       },
       "DownloaderSubmodule: server response ERROR, WEB trec download failed with response code "
       "'404' for game '42'",
       {"trec-url-request", "trec-url-response-ok", "trec-download-request",
        "trec-download-error response=Downloader server response ERROR, WEB trec download failed "
        "with error: "}},
      {"response with an error text",
       [this] {
         ServeUrl(kUrl);
         ServeHttp({0, 200, "", true});
       },
       "DownloaderSubmodule: server response ERROR, WEB trec download failed with response code "
       "'200' for game '42'",
       {"trec-url-request", "trec-url-response-ok", "trec-download-request",
        "trec-download-error response=Downloader server response ERROR, WEB trec download failed "
        "with error: Error converting response for GET " +
            std::string(kUrl) + ": body was null"}},
      // Running as root, permissions stop no write: the folder's parent is a regular file.
      {"file cannot be written",
       [&] {
         WriteText(folder.path() + "/file", "not a folder");
         downloader->SetTrecPath(blocked);
         Serve(kUrl, ReplayBytes());
       },
       "DownloaderSubmodule: failed to write file '" + blockedPath +
           "' for game '42: could not open file for writing",
       {"trec-url-request", "trec-url-response-ok", "trec-download-request",
        "processing-anomaly response=DownloaderSubmodule: failed to write file " + blockedPath}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no replay folder and the default path, undoing the blocked path that
    // the last case sets.
    std::filesystem::remove_all(replayFolder);
    downloader->SetTrecPath(replayFolder);
    c.script();
    // Cleared after the script, so only the download's own lines and steps are compared.
    capture.clear();
    sender.steps.clear();
    downloader->QueueDownload(42);
    RunJobs();

    EXPECT_EQ(Warnings(), std::vector<std::string>{Warning(c.warning)});
    EXPECT_TRUE(capture.contains("MetadataStore: update Replay '42', state->RetryDownload"));
    EXPECT_EQ(sender.steps, c.steps);
    // Every failure publishes the downloading state at queue time and then retryDownload, with no
    // progress value.
    EXPECT_EQ(TakePublications(),
              (std::vector{Published(S::downloading, 42), Published(S::retryDownload, 42)}));
    // Nothing is left in the folder, which for most cases was never created at all.
    EXPECT_TRUE(Listing(replayFolder).empty());
    // Every scripted answer was consumed, so each case reached exactly the stage its script
    // prepared.
    EXPECT_TRUE(urlAnswers.empty() && httpAnswers.empty());
  }
}

// A 204 with an empty body counts as a successful download of zero bytes; the metadata read of the
// empty file fails, so no trecPath is cached and no watch state is published.
TEST_F(DownloaderTest, AnEmptyNoContentAnswerIsWrittenAndTheRecordStaysDownloadingAt100) {
  ServeUrl(kUrl);
  ServeHttp({0, 204, "", false});
  downloader->QueueDownload(42);
  RunJobs();

  EXPECT_EQ(ReadFile(PathOf("NA1-42.trec")), "");
  EXPECT_TRUE(std::filesystem::exists(PathOf("NA1-42.trec")));
  EXPECT_EQ(sender.steps.back(), "trec-download-ok trecSize=0");
  EXPECT_EQ(TakePublications(), (std::vector{Published(S::downloading, 42),
                                             Published(S::downloading, 42, false, 100)}));
  EXPECT_EQ(store.FindRecord(42)->trecPath, "");
  EXPECT_TRUE(capture.contains("FileManager: reading metadata from trec for game '42' at path '" +
                               PathOf("NA1-42.trec") + "' failed"));
}

// Whatever the server's address says, a file is only created directly in
// the replay folder, under a plain name; anything else is the extract failure.
TEST_F(DownloaderTest, AHostileAddressNeverWritesOutsideTheFolder) {
  // The joined path folder + "/" + name may be at most 259 characters; with a 40-character folder,
  // room is 218 and 40 + 1 + 218 = 259.
  const size_t room = 259 - replayFolder.size() - 1;  // the longest name that joins
  const std::string megabytes(1 << 20, 'a');
  struct Case {
    std::string name;
    std::string url;
    std::string written;  // the file name created, or empty: refused
    bool joinFails = false;
  };
  const std::vector<Case> cases = {
      {"dot segments of the address", "https://h/a/../../x.trec", "x.trec"},
      {"backslash climbs", "https://h/a/..\\..\\x.trec", ""},
      {"drive-relative name", "https://h/a/C:x.trec", ""},
      {"drive-absolute name", "https://h/a/C:\\x.trec", ""},
      {"trailing slash", "https://h/a/b/", ""},
      {"slash only in the query", "https://h/a/?f=/x.trec", ""},
      {"encoded dots stay text", "https://h/a/%2e%2e", "%2e%2e"},
      {"encoded climb stays text", "https://h/a/%2e%2e%2fx.trec", "%2e%2e%2fx.trec"},
      {"dot", "https://h/a/.", ""},
      {"dot dot", "https://h/a/..", ""},
      {"dot dot before the query", "https://h/a/..?x=1", ""},
      {"control character", "https://h/a/x\x01.trec", ""},
      {"line break", "https://h/a/x\n.trec", ""},
      {"delete character", "https://h/a/x\x7f.trec", ""},
      {"longest name that fits", "https://h/a/" + std::string(room, 'r'), std::string(room, 'r')},
      {"one character longer", "https://h/a/" + std::string(room + 1, 'r'), "", true},
      {"megabytes of path", "https://h/" + megabytes + "/NA1-1.trec", "NA1-1.trec"},
      {"megabytes of query", "https://h/a/NA1-2.trec?" + megabytes, "NA1-2.trec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(replayFolder);
    std::filesystem::create_directory(replayFolder);
    capture.clear();
    // One HTTP answer per case; refused addresses never use it, which is why it is cleared below.
    ServeHttp({0, 200, "replay", false});
    // Called directly, without the queue; it returns the written path or "" when it refuses.
    const std::string path = downloader->DownloadTrec(c.url, 42);

    if (c.written.empty()) {
      EXPECT_EQ(path, "");
      EXPECT_EQ(Listing(replayFolder), std::set<std::string>{});
      const std::string expected =
          c.joinFails ? "DownloaderSubmodule: failed to join path '"
                      : "DownloaderSubmodule: failed to extract filename from url for game '42'";
      ASSERT_EQ(Warnings().size(), 1u);
      // The expected line without its last character is checked as a prefix, so the join warning,
      // whose text goes on with the folder and name, still matches.
      EXPECT_EQ(Warnings()[0].rfind(Warning(expected).substr(0, Warning(expected).size() - 1), 0),
                0u)
          << Warnings()[0];
      httpAnswers.clear();
    } else {
      EXPECT_EQ(path, PathOf(c.written));
      EXPECT_EQ(Listing(replayFolder), std::set<std::string>{c.written});
      EXPECT_EQ(ReadFile(path), "replay");
      EXPECT_EQ(Warnings(), std::vector<std::string>{});
    }
    // The temporary folder holds only "replays", so no address climbed out of it.
    EXPECT_EQ(Listing(folder.path()), std::set<std::string>{"replays"});
  }
}

// With an empty folder the join fails before any request, so nothing reaches the working directory
// and the scripted answer stays unused.
TEST_F(DownloaderTest, WithoutAFolderNothingIsWrittenToTheWorkingDirectory) {
  downloader->SetTrecPath("");
  ServeHttp({0, 200, "replay", false});
  const std::set<std::string> before = Listing(".");
  EXPECT_EQ(downloader->DownloadTrec(kUrl, 42), "");
  EXPECT_EQ(Warnings(), std::vector<std::string>{
                            Warning("DownloaderSubmodule: failed to join path '' with filename "
                                    "'NA1-42.trec' for game '42'")});
  EXPECT_EQ(Listing("."), before);
  EXPECT_TRUE(module.requests.empty());
}

// Two queues before the run share one timer; each is downloaded in turn, and the store takes the
// second file's game version.
TEST_F(DownloaderTest, AGameQueuedTwiceIsDownloadedTwiceAndTheSecondFileReplacesTheFirst) {
  Serve(kUrl, ReplayBytes("14.3.1.200"));
  Serve(kUrl, ReplayBytes("14.4.2.300"));
  downloader->QueueDownload(42);
  downloader->QueueDownload(42);
  EXPECT_EQ(module.timers.size(), 1u);
  RunJobs();

  EXPECT_EQ(module.requests.size(), 2u);
  EXPECT_EQ(ReadFile(PathOf("NA1-42.trec")), ReplayBytes("14.4.2.300"));
  EXPECT_EQ(Listing(replayFolder), std::set<std::string>{"NA1-42.trec"});
  EXPECT_EQ(store.FindRecord(42)->gameVersion, "14.4.2.300");
  // Both queue calls publish downloading first, then each download publishes its own pair at 100.
  EXPECT_EQ(TakePublications(),
            (std::vector{
                Published(S::downloading, 42), Published(S::downloading, 42),
                Published(S::downloading, 42, false, 100), Published(S::watch, 42, false, 100),
                Published(S::downloading, 42, false, 100), Published(S::watch, 42, false, 100)}));
}

TEST_F(DownloaderTest, AShortWriteLeavesTheEarlierReplayIntactAndNoPartialFile) {
  // Skipped where the platform cannot cap file sizes.
  SKIP_WITHOUT(FileSizeLimits);
  const std::string first = ReplayBytes();
  Serve(kUrl, first);
  downloader->QueueDownload(42);
  RunJobs();
  ASSERT_EQ(ReadFile(PathOf("NA1-42.trec")), first);

  const std::string second(first.size() + 1000, 'x');
  Serve(kUrl, second);
  capture.clear();
  {
    // Caps files at the first replay's size, so the larger second body is cut short; the scope
    // lifts the cap before the checks read files.
    FileSizeLimit limit(first.size());
    downloader->QueueDownload(42);
    RunJobs();
  }
  // The warning reports the bytes written against the body's size.
  EXPECT_EQ(Warnings(), std::vector<std::string>{Warning(
                            "DownloaderSubmodule: failed to write file '" + PathOf("NA1-42.trec") +
                            "' for game '42: only wrote " + std::to_string(first.size()) + "/" +
                            std::to_string(second.size()) + " bytes to file")});
  // The earlier replay is unchanged and no partial file sits beside it, while the record is set
  // for retry.
  EXPECT_EQ(ReadFile(PathOf("NA1-42.trec")), first);
  EXPECT_EQ(Listing(replayFolder), std::set<std::string>{"NA1-42.trec"});
  EXPECT_EQ(store.FindRecord(42)->metadata.state, S::retryDownload);
}

TEST_F(DownloaderTest, GamesQueuedWhileTheJobWaitsAreTakenByTheSameRun) {
  Serve("https://cdn/NA1-42.trec", ReplayBytes());
  Serve("https://cdn/NA1-43.trec", ReplayBytes());
  downloader->QueueDownload(42);
  // Runs at the first wait for the server, so game 43 is queued while game 42's job is still under
  // way.
  duringWait = [this] { downloader->QueueDownload(43); };
  RunJobs();

  // Game 43 was taken by the running job: no second timer, and the single "job ending" line is the
  // last line logged.
  EXPECT_EQ(module.timers.size(), 1u);
  EXPECT_EQ(Listing(replayFolder), (std::set<std::string>{"NA1-42.trec", "NA1-43.trec"}));
  EXPECT_EQ(store.FindRecord(43)->metadata.state, S::watch);
  const std::vector<std::string> lines = capture.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       General("DownloaderSubmodule: Trec download job ending")),
            1);
  EXPECT_EQ(lines.back(), General("DownloaderSubmodule: Trec download job ending"));
  EXPECT_FALSE(downloader->downloadJobRunning());
}

// Login data replace the downloader, and its successor has another folder.
// The job, already scheduled or waiting for the server, goes on with the
// successor: a game under way is started again with the successor's
// platform id, and the file lands in the successor's folder.
TEST_F(DownloaderTest, AReplacedDownloaderHandsItsQueueToItsSuccessor) {
  const std::string otherFolder = folder.path() + "/other";
  // The three moments at which the downloader is replaced: before its job starts, while it waits
  // for the address, and while the body is being fetched.
  enum class When { beforeTheJobRuns, whileTheJobWaits, duringTheTransfer };
  for (const When when :
       {When::beforeTheJobRuns, When::whileTheJobWaits, When::duringTheTransfer}) {
    SCOPED_TRACE(static_cast<int>(when));
    std::filesystem::remove_all(replayFolder);
    std::filesystem::remove_all(otherFolder);
    // The answers the replaced downloader took before it gave way.
    if (when != When::beforeTheJobRuns) ServeUrl(kUrl);
    if (when == When::duringTheTransfer) ServeHttp({0, 200, ReplayBytes(), false});
    Serve(kUrl, ReplayBytes());
    const size_t callsBefore = module.calls.size();
    downloader->QueueDownload(42);
    // A weak pointer observes when the replaced downloader is released without keeping it alive.
    const std::weak_ptr<DownloaderSubmodule> old = downloader;
    auto replace = [this, &otherFolder, &old, when] {
      // Passing the current downloader as the last argument hands its queue to the new one, which
      // has another platform id.
      downloader =
          DownloaderSubmodule::Create(module, sharedStore, "EUW1", metrics, files, downloader);
      downloader->SetTrecPath(otherFolder);
      if (when != When::beforeTheJobRuns) {
        EXPECT_FALSE(old.expired()) << "the running job keeps its downloader alive";
      }
    };
    if (when == When::whileTheJobWaits) duringWait = replace;
    if (when == When::duringTheTransfer) duringTransfer = replace;
    // Before the job runs the replacement happens at once; in the other two cases it runs from the
    // fixture's one-shot hooks.
    if (when == When::beforeTheJobRuns) replace();
    RunJobs();

    // Once the job ends, nothing keeps the replaced downloader alive.
    EXPECT_TRUE(old.expired());
    EXPECT_EQ(Listing(otherFolder), std::set<std::string>{"NA1-42.trec"});
    EXPECT_TRUE(Listing(replayFolder).empty());
    EXPECT_EQ(store.FindRecord(42)->metadata.state, S::watch);
    EXPECT_EQ(store.FindRecord(42)->trecPath, otherFolder + "/NA1-42.trec");
    std::vector<std::string> asked;
    for (size_t i = callsBefore; i < module.calls.size(); ++i) {
      if (module.calls[i].url != "/pex-login/v1/service-proxy-uuid-requests") continue;
      asked.push_back(std::string(module.calls[i].arguments[3].asString()));
    }
    // The successor asks again with its own platform id; the name still comes from the address,
    // hence "NA1-42.trec" in the other folder.
    std::vector<std::string> expected = {R"({"gameId":42,"platformId":"EUW1"})"};
    if (when != When::beforeTheJobRuns) {
      expected.insert(expected.begin(), R"({"gameId":42,"platformId":"NA1"})");
    }
    EXPECT_EQ(asked, expected);
    EXPECT_TRUE(httpAnswers.empty());
    EXPECT_FALSE(downloader->downloadJobRunning());
    // A fresh downloader and folder, so the next moment starts from the fixture's state.
    downloader = DownloaderSubmodule::Create(module, sharedStore, "NA1", metrics, files);
    downloader->SetTrecPath(replayFolder);
  }
}

// The folder changes while the body is on its way: the file lands in the
// folder that is current when the body has arrived, or nowhere when the
// replay's name does not fit in that folder.
TEST_F(DownloaderTest, AFolderChangedDuringTheTransferReceivesTheFile) {
  const std::string bytes = ReplayBytes();
  const std::string fitting = folder.path() + "/other";
  const std::string part(100, 'l');
  // Three 100-character parts make this folder alone longer than 259 characters, so no name can
  // join it.
  const std::string tooLong = folder.path() + "/" + part + "/" + part + "/" + part;
  for (const std::string& otherFolder : {tooLong, fitting}) {
    SCOPED_TRACE(otherFolder.size());
    std::filesystem::remove_all(replayFolder);
    downloader->SetTrecPath(replayFolder);
    ServeUrl(kUrl);
    // The answer changes the folder before giving the body, as a handler run during the transfer
    // could.
    module.answerRequest = [&](const HostRequestRecord*, HostResponseRecord* response) {
      downloader->SetTrecPath(otherFolder);  // as a handler run during the transfer would
      response->status = 200;
      response->body = bytes.data();
      response->bodySize = static_cast<uint32_t>(bytes.size());
    };
    capture.clear();
    downloader->QueueDownload(42);
    RunJobs();
    EXPECT_TRUE(Listing(replayFolder).empty());
    if (otherFolder == fitting) {
      EXPECT_EQ(ReadFile(otherFolder + "/NA1-42.trec"), bytes);
      EXPECT_EQ(store.FindRecord(42)->trecPath, otherFolder + "/NA1-42.trec");
      EXPECT_EQ(store.FindRecord(42)->metadata.state, S::watch);
      continue;
    }
    // The too-long folder is not created.
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/" + part));
    EXPECT_EQ(store.FindRecord(42)->metadata.state, S::retryDownload);
    EXPECT_EQ(Warnings(), std::vector<std::string>{
                              Warning("DownloaderSubmodule: failed to join path '" + otherFolder +
                                      "' with filename 'NA1-42.trec' for game '42'")});
  }
}

// A replay of several MiB reaches the file byte for byte, written from the
// host's memory: no allocation of its size is made on the way.
TEST_F(DownloaderTest, ALargeReplayIsWrittenExactlyWithoutACopyOfItsBody) {
  TrecImage image;
  image.metadata = MetadataJson({1800000, "14.3.1.200", 30, 15});
  // Over 9 MiB of body, far above the 1 MiB threshold armed below.
  image.bodySize = (9 << 20) + 123;
  const std::string body = TrecBytes(image);
  Serve("https://cdn/NA1-42.trec", body);
  downloader->QueueDownload(42);
  {
    // FailLargeAllocations(1 << 20) is in force for the whole run, so a copy of the body's size
    // would fail and show as a warning.
    Testing::FailLargeAllocations fail(1 << 20);
    RunJobs();
  }
  EXPECT_EQ(Warnings(), std::vector<std::string>{});
  EXPECT_EQ(store.FindRecord(42)->metadata.state, S::watch);
  // EXPECT_TRUE on a comparison, since EXPECT_EQ would print both multi-MiB strings on a mismatch.
  EXPECT_TRUE(ReadFile(replayFolder + "/NA1-42.trec") == body);
  EXPECT_EQ(sender.steps.back(), "trec-download-ok trecSize=" + std::to_string(body.size()));
}

// The body is written from the host's memory, so running out of memory shows
// later in a download: here at the buffer that reads the new file's metadata.
TEST_F(DownloaderTest, AGameWhoseDownloadRunsOutOfMemoryIsMarkedForRetryAndTheQueueGoesOn) {
  Serve("https://cdn/NA1-42.trec", ReplayBytes());
  Serve("https://cdn/NA1-43.trec", ReplayBytes());
  std::optional<Testing::FailLargeAllocations> fail;
  // Armed while game 42 waits for its address, disarmed while game 43 waits for its own.
  duringWait = [&] {
    fail.emplace(kTrecReadBufferSize);
    duringWait = [&] { fail.reset(); };
  };
  downloader->QueueDownload(42);
  downloader->QueueDownload(43);
  RunJobs();
  // Both waits happened, so the failure was disarmed before game 43's download.
  ASSERT_FALSE(fail.has_value());
  EXPECT_EQ(Warnings(), std::vector<std::string>{Warning(
                            "DownloaderSubmodule: download of game '42' failed: std::bad_alloc")});
  // Game 42 fails with std::bad_alloc and is marked for retry, while the queue goes on and game 43
  // reaches watch.
  EXPECT_EQ(store.FindRecord(42)->metadata.state, S::retryDownload);
  EXPECT_EQ(store.FindRecord(43)->metadata.state, S::watch);
  EXPECT_FALSE(downloader->downloadJobRunning());

  Serve("https://cdn/NA1-42.trec", ReplayBytes());
  downloader->QueueDownload(42);
  RunJobs();
  // Queued again with memory available, the same game now downloads.
  EXPECT_EQ(store.FindRecord(42)->metadata.state, S::watch);
}

// Neither a file taken for a folder nor a path cut short by a NUL (which the
// system would read as the file before it) is opened, and that file stays as it was.
TEST(DownloaderWriteFileTest, APathThatNamesNoFileOfAFolderFailsToOpen) {
  // The second path is 13 characters with a NUL first, so a C string of it would stop at "file"
  // and name the existing file.
  for (const std::string& rest : {std::string("/NA1-42.trec"), std::string("\0/NA1-42.trec", 13)}) {
    SCOPED_TRACE(rest.size());
    Testing::TempFolder folder("write_file");
    WriteText(folder.path() + "/file", "not a folder");
    MaybeType<Failure, void> written =
        DownloaderSubmodule::WriteFile(folder.path() + "/file" + rest, "new");
    ASSERT_FALSE(written);
    // Both paths fail at open, with the same message.
    EXPECT_EQ(written.failure().message, "could not open file for writing");
    // No new entry appears and the existing file keeps its content, so the NUL path did not reach
    // the file before it.
    EXPECT_EQ(Listing(folder.path()), std::set<std::string>{"file"});
    EXPECT_EQ(ReadFile(folder.path() + "/file"), "not a folder");
  }
}

}  // namespace
}  // namespace Zorv::Client::Replays
