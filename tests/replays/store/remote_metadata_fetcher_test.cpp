/*
 * Tests the metadata store's remote fetcher through the MetadataStoreTest fixture. Each test
 * scripts server answers per game id in `answers`, makes requests, moves time on with AdvanceTo,
 * and then checks `lookups`, `publications`, the log `capture`, the records and the wait and fetch
 * queues. The hooks duringLookup, duringCompatibilityCheck and duringPublication run inside a job,
 * either to add requests or to throw at that point. Scheduled work appears in `jobs` with a name
 * and a callable, so a test can count timers or run one by hand.
 */
#include "replays/store/metadata_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "replays/store/metadata_store_fixture.h"

namespace Zorv::Client::Replays {
namespace {

using namespace StoreTesting;

using RemoteMetadataFetcherTest = MetadataStoreTest;

// Drops the game ids and truncates each lookup time to whole seconds, so a schedule compares as a
// plain list; for example, 4.9 s reads as 4.
std::vector<int64_t> LookupSeconds(
    const std::vector<std::pair<uint64_t, std::chrono::nanoseconds>>& lookups) {
  std::vector<int64_t> seconds;
  for (const auto& [gameId, when] : lookups) {
    seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(when).count());
  }
  return seconds;
}

// A graceful request starts in the wait queue. Its three not-found answers are used by lookups at
// 4, 12 and 28 s, that is 4, 8 and 16 s after the previous one, and then the record settles in
// retryDownload.
TEST_F(RemoteMetadataFetcherTest, GracefulLookupsWaitFourEightAndSixteenSeconds) {
  answers[20] = {Answer(R::NOT_FOUND), Answer(R::NOT_FOUND), Answer(R::NOT_FOUND)};
  store.RequestMetadataFetch(20, true);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].name, "enqueue 20");
  EXPECT_TRUE(capture.contains("MetadataStore: game '20' enqueued in wait queue"));

  // Going to 3600 s leaves room for every pause of this schedule, so no retry is left pending.
  AdvanceTo(3600);
  EXPECT_EQ(LookupSeconds(lookups), (std::vector<int64_t>{4, 12, 28}));
  EXPECT_EQ(store.FindRecord(20)->metadata.state, S::retryDownload);
  EXPECT_EQ(TakePublications(),
            (std::vector{Published(S::checking, 20), Published(S::retryDownload, 20, true)}));
  EXPECT_TRUE(store.waitQueue().empty() && store.fetchQueue().empty());
  EXPECT_FALSE(store.fetchJobRunning());
}

TEST_F(RemoteMetadataFetcherTest, AnOkAnswerPublishesFoundFromTheServerLookup) {
  answers[21] = {Answer(R::OK, "10.5.1.2")};
  answers[22] = {Answer(R::OK)};
  store.RequestMetadataFetch(21, false);
  // A request made while the job waits for the server is taken by the same run.
  duringLookup = [this] { store.RequestMetadataFetch(22, false); };
  // A plain request schedules no wait, so advancing to 0 runs the whole job, including game 22
  // added from inside the lookup of 21.
  AdvanceTo(0);
  EXPECT_EQ(jobs.size(), 0u);
  EXPECT_EQ(TakePublications(),
            (std::vector{Published(S::checking, 21), Published(S::checking, 22),
                         Published(S::found, 21, true), Published(S::found, 22, true)}));
  const ReplayRecord& record = *store.FindRecord(21);
  EXPECT_EQ(record.serverStatus, R::OK);
  EXPECT_EQ(record.gameVersion, "10.5.1.2");
  const std::vector<std::string> lines = capture.lines();
  // Game 22 joined the run already going, so the start line appears once, and the end line is the
  // last one logged.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       General("MetadataStore: RemoteMetadataFetcher job started")),
            1);
  EXPECT_EQ(lines.back(), General("MetadataStore: RemoteMetadataFetcher job ended"));
  EXPECT_FALSE(store.fetchJobRunning());

  // A later request starts a new run.
  answers[21] = {Answer(R::OK)};
  store.RequestMetadataFetch(21, false);
  EXPECT_EQ(jobs.size(), 1u);
}

// A lookup that fails with an HTTP-style error is not retried even for a graceful request: one
// lookup, state error, and the status recorded as INTERNAL_SERVER_ERROR.
TEST_F(RemoteMetadataFetcherTest, AFailedLookupEndsTheRequestInError) {
  answers[23] = {MakeFailureText(503, "unavailable")};
  store.RequestMetadataFetch(23, true);
  AdvanceTo(3600);
  EXPECT_EQ(lookups.size(), 1u);
  const ReplayRecord& record = *store.FindRecord(23);
  EXPECT_EQ(record.metadata.state, S::error);
  EXPECT_EQ(record.serverStatus, R::INTERNAL_SERVER_ERROR);
  EXPECT_EQ(TakePublications(),
            (std::vector{Published(S::checking, 23), Published(S::error, 23, false)}));
  EXPECT_TRUE(capture.contains(
      "MetadataStore: replays metadata request for game '23' failed with error code '503'"));

  // A record that left checking meanwhile keeps its state and status.
  store.RequestMetadataFetch(24, false);
  // Giving game 24 a trec path before its lookup moves it out of checking, so the lookup leaves
  // its state, status and publications alone.
  store.SetTrecPathForGame(24, "/r/24.trec", "");
  TakePublications();
  AdvanceTo(3600);
  EXPECT_EQ(store.FindRecord(24)->metadata.state, S::watch);
  EXPECT_FALSE(store.FindRecord(24)->serverStatus.has_value());
  EXPECT_TRUE(publications.empty());
}

// The answer still records the server status and game version on a record already in watch, but it
// does not change the state or publish anything.
TEST_F(RemoteMetadataFetcherTest, AnswersForRecordsThatMovedOnOnlyUpdateStatusAndVersion) {
  answers[25] = {Answer(R::EXPIRED, "10.6.1.1")};
  store.RequestMetadataFetch(25, false);
  store.SetTrecPathForGame(25, "/r/25.trec", "10.5.1.2");
  TakePublications();
  AdvanceTo(0);
  const ReplayRecord& record = *store.FindRecord(25);
  EXPECT_EQ(record.metadata.state, S::watch);
  EXPECT_EQ(record.serverStatus, R::EXPIRED);
  EXPECT_EQ(record.gameVersion, "10.6.1.1");
  EXPECT_TRUE(publications.empty());
  EXPECT_TRUE(capture.contains(
      "MetadataStore: metadata fetch result for game '25' ignored because cached state is not "
      "'checking', 'download' or 'retryDownload'"));
}

TEST_F(RemoteMetadataFetcherTest, RepeatedRequestsMergeIntoOneLookup) {
  // Fetch queue: a graceful request raises the remaining calls of a plain one.
  store.RequestMetadataFetch(26, false);
  capture.clear();
  // A higher allowance for a game already in the fetch queue raises its maxCalls to 3 and logs
  // both lines in one call, without adding a second entry.
  store.EnqueueFetch({26, 0, 3});
  EXPECT_EQ(TakeLines(),
            (std::vector{General("MetadataStore: game '26' already queued for metadata fetch. "
                                 "Increasing the number retries remaining."),
                         General("MetadataStore: game '26' already queued for metadata fetch. "
                                 "It will not be requeued")}));
  // A smaller allowance never lowers what is queued, so maxCalls stays 3.
  store.EnqueueFetch({26, 0, 1});
  ASSERT_EQ(store.fetchQueue().size(), 1u);
  EXPECT_EQ(store.fetchQueue()[0].maxCalls, 3);

  // Wait queue: fewer calls done resets the waiting item, without a second timer.
  store.EnqueueWait({27, 2, 3});
  const size_t timers = jobs.size();
  capture.clear();
  // Fewer calls done (0 against 2) resets the waiting entry to 0. The following 1 is more than 0,
  // so it changes nothing, and neither call schedules another timer.
  store.EnqueueWait({27, 0, 3});
  store.EnqueueWait({27, 1, 3});
  EXPECT_EQ(TakeLines(),
            (std::vector{General("MetadataStore: increasing number of remaining calls for "
                                 "existing game '27' in the wait queue"),
                         General("MetadataStore: game '27' already in wait queue with the same "
                                 "ammount of remaining calls or more. Not updating")}));
  EXPECT_EQ(jobs.size(), timers);
  EXPECT_EQ(store.waitQueue().at(27).callsDone, 0);
  EXPECT_EQ(store.waitQueue().at(27).maxCalls, 3);
}

// A lookup that throws ends its own request in error; the games queued behind
// it are still looked up by the same run, and later runs start as usual.
TEST_F(RemoteMetadataFetcherTest, ALookupThatThrowsEndsItsGameInErrorAndTheQueueGoesOn) {
  answers[31] = {Answer(R::OK), Answer(R::OK)};
  store.RequestMetadataFetch(30, false);
  store.RequestMetadataFetch(31, false);
  duringLookup = [] { throw std::runtime_error("future error"); };
  TakeLines();
  TakePublications();
  AdvanceTo(0);

  // Game 30 has no scripted answer. Its failure does not stop the run: game 31 is still looked up
  // and found.
  EXPECT_EQ(lookups.size(), 2u);
  EXPECT_EQ(store.FindRecord(30)->metadata.state, S::error);
  EXPECT_EQ(store.FindRecord(30)->serverStatus, R::INTERNAL_SERVER_ERROR);
  EXPECT_EQ(store.FindRecord(31)->metadata.state, S::found);
  EXPECT_EQ(TakePublications(),
            (std::vector<Publication>{Published(S::error, 30), Published(S::found, 31, true)}));
  const std::vector<std::string> lines = TakeLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], Warning("MetadataStore: metadata lookup for game '30' failed: future error"));
  EXPECT_EQ(lines[2], Warning("MetadataStore: replays metadata request for game '30' failed with "
                              "error code '0'"));
  EXPECT_FALSE(store.fetchJobRunning());

  // The failed run ended with no job running, so a fresh request schedules a new job, and running
  // it gives a third lookup.
  store.RequestMetadataFetch(31, false);
  ASSERT_EQ(jobs.size(), 1u) << "the next request schedules a new run";
  AdvanceTo(0);
  EXPECT_EQ(lookups.size(), 3u);
}

// An answer whose application throws ends its own game in error, whether the
// version check or the publication threw, and the run goes on with the queue.
TEST_F(RemoteMetadataFetcherTest, AnAnswerThatThrowsWhileAppliedEndsOnlyItsGame) {
  answers[40] = {Answer(R::OK, "10.1")};
  answers[41] = {Answer(R::OK)};
  answers[42] = {Answer(R::OK)};
  for (uint64_t gameId : {40, 41, 42}) store.RequestMetadataFetch(gameId, false);
  duringCompatibilityCheck = [] { throw std::runtime_error("check failed"); };
  // Game 40's error is published first; the next publication, game 41's found, throws.
  duringPublication = [this] { duringPublication = [] { throw std::bad_alloc(); }; };
  TakeLines();
  TakePublications();
  AdvanceTo(0);

  EXPECT_EQ(lookups.size(), 3u);
  EXPECT_EQ(store.FindRecord(40)->metadata.state, S::error);
  EXPECT_EQ(store.FindRecord(40)->serverStatus, R::INTERNAL_SERVER_ERROR);
  EXPECT_EQ(store.FindRecord(41)->metadata.state, S::error);
  EXPECT_EQ(store.FindRecord(42)->metadata.state, S::found);
  // Game 41's found publication is missing; its error publication takes that place, and game 42 is
  // still published as found.
  EXPECT_EQ(TakePublications(),
            (std::vector<Publication>{Published(S::error, 40), Published(S::error, 41),
                                      Published(S::found, 42, true)}));
  const std::vector<std::string> lines = TakeLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       Warning("MetadataStore: metadata fetch result for game '40' failed: check "
                               "failed")),
            1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       Warning("MetadataStore: metadata fetch result for game '41' failed: "
                               "std::bad_alloc")),
            1);
  EXPECT_FALSE(store.fetchJobRunning());
  EXPECT_TRUE(store.fetchQueue().empty() && store.waitQueue().empty());
}

TEST_F(RemoteMetadataFetcherTest, AWaitTimerWithoutItsGameWarnsAndDoesNothing) {
  store.EnqueueWait({28, 0, 1});
  // The timer is copied so it can be run a second time after its first run has already moved game
  // 28 to the fetch queue.
  std::function<void()> timer = jobs.at(0).function;
  timer();
  EXPECT_EQ(store.fetchQueue().size(), 1u);
  capture.clear();
  // With game 28 gone from the wait queue, the timer only warns and leaves the fetch queue at one
  // entry.
  timer();
  EXPECT_EQ(TakeLines(), std::vector{Warning("MetadataStore: expected game '28' to be in wait "
                                             "queue, but it was missing.")});
  EXPECT_EQ(store.fetchQueue().size(), 1u);
}

TEST_F(RemoteMetadataFetcherTest, BadRequestsRetryWithBoundedPausesUntilAnotherAnswer) {
  // Ten bad-request answers come first and a not-found answer eleventh.
  answers[29] = std::vector<FetchResult>(10, Answer(R::BAD_REQUEST));
  answers[29].push_back(Answer(R::NOT_FOUND));
  store.RequestMetadataFetch(29, false);
  AdvanceTo(100'000);
  // Pauses 8, 16, ..., 1024 s, then no longer; the not-found answer past the
  // allowance ends the request.
  EXPECT_EQ(LookupSeconds(lookups),
            (std::vector<int64_t>{0, 8, 24, 56, 120, 248, 504, 1016, 2040, 3064, 4088}));
  EXPECT_EQ(store.FindRecord(29)->metadata.state, S::retryDownload);
  EXPECT_TRUE(store.waitQueue().empty());
}

}  // namespace
}  // namespace Zorv::Client::Replays
