// Each file call of a download and of a folder scan fails in turn, through the
// real plug-in, with each error a full, failing or refusing disk gives. After
// every failure the folder holds no partial or temporary file, an earlier
// replay of the game is as it was, the record is in the state that failure
// calls for with its lines, no descriptor is left open, and the next download
// or scan, with nothing failing, makes the replay watchable; no record is
// lost on the way. A dry run first shows that the seam sees the calls of each
// road, so no walk passes without failing anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "faults/faults_fixture.h"
#include "faults/file_seam.h"

namespace Zorv::Host {
namespace {

using namespace FaultTesting;
using Testing::SeamCall;
namespace FileSeam = Testing::FileSeam;

constexpr size_t kWriteChunk = 16 << 10;

struct Error {
  int code;
  const char* name;
};

const Error kErrors[] = {
    {ENOSPC, "ENOSPC"}, {EIO, "EIO"}, {EACCES, "EACCES"}, {ENAMETOOLONG, "ENAMETOOLONG"}};

bool IsTemporary(const std::string& name) {
  return name.starts_with(".pex-") && name.ends_with(".part");
}

// Names in `folder` that are no replay: partial or temporary files.
std::vector<std::string> Strays(const std::string& folder) {
  std::vector<std::string> strays;
  for (const std::string& name : Listing(folder)) {
    if (!name.ends_with(".trec")) strays.push_back(name);
  }
  return strays;
}

// Asserts that `calls` hold at least the calls `mustSee` names.
void ExpectSeen(const std::vector<SeamCall>& calls, const std::multiset<std::string>& mustSee) {
  std::multiset<std::string> seen;
  for (const SeamCall& call : calls) seen.insert(call.op);
  for (const std::string& op : mustSee) {
    ASSERT_GE(seen.count(op), mustSee.count(op)) << "the seam does not see " << op;
  }
}

const SeamCall* FailedCall(const std::vector<SeamCall>& calls) {
  const auto it =
      std::find_if(calls.begin(), calls.end(), [](const SeamCall& c) { return c.failed; });
  return it == calls.end() ? nullptr : &*it;
}

// 1 for the first call of its kind on its file, 2 for the second, ...
size_t Ordinal(const std::vector<SeamCall>& calls, const SeamCall& call) {
  return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const SeamCall& c) {
    return c.number != 0 && c.number <= call.number && c.op == call.op && c.name == call.name;
  }));
}

std::string Describe(const SeamCall& call, const Error& error) {
  return "call " + std::to_string(call.number) + ": " + call.op + " '" + call.name +
         "' fails with " + error.name;
}

// The WARN lines of a replay at `path` whose metadata cannot be read because
// `failed` failed; none when that failure changes nothing (a failed close).
std::vector<std::string> UnreadLines(const std::vector<SeamCall>& calls, const SeamCall& failed,
                                     uint64_t gameId, const std::string& path) {
  std::string line;
  if (failed.op == "open" || failed.op == "fstat") {
    line = "FileManager: failed to open trec: '" + path + "'";
  } else if (failed.op == "pread" && Ordinal(calls, failed) == 1) {
    // The first read takes the header, the second the block past 32 KiB.
    line = "FileManager: saw that file '" + path + "' is not a valid trec";
  } else if (failed.op == "pread") {
    line = "FileManager: could not read metadata from trec '" + path + "'";
  } else if (failed.op == "close") {
    return {};
  } else {
    ADD_FAILURE() << "no outcome known when " << failed.op << " of a replay fails";
    return {};
  }
  return {line, "FileManager: reading metadata from trec for game '" + std::to_string(gameId) +
                    "' at path '" + path + "' failed"};
}

// What a download ends in: the record ("state progress"), the WARN lines,
// the last downloading metric, and whether the new replay is in place (else
// the folder holds what it held before).
struct Outcome {
  std::string record;
  std::vector<std::string> warnings;
  std::string metric;
  bool replaced = false;
};

class FileFaultsWalk : public FileFaultsTest, public ::testing::WithParamInterface<Error> {
 protected:
  // "state progress" of the game's record; "404" when it has none.
  std::string RecordOf(uint64_t gameId) {
    const EndpointAnswer answer =
        host.CallModule(HOST_METHOD_GET, "/pex-replays/v1/metadata/" + std::to_string(gameId));
    if (!answer.ok) return std::to_string(answer.status);
    return std::string(answer.value.find("state").asString()) + " " +
           std::to_string(answer.value.find("downloadProgress").asUnsigned());
  }

  // The outcome of a download of `size` bytes for `gameId` whose call `failed` failed.
  Outcome DownloadOutcome(const std::vector<SeamCall>& calls, const SeamCall& failed,
                          uint64_t gameId, size_t size) {
    const std::string path = FileOf(gameId);
    const std::string downloaded = "trec-download-ok trecSize=" + std::to_string(size);
    const auto notWritten = [&](const std::string& reason) {
      return Outcome{"retryDownload 0",
                     {"DownloaderSubmodule: failed to write file '" + path + "' for game '" +
                      std::to_string(gameId) + ": " + reason},
                     "processing-anomaly DownloaderSubmodule: failed to write file " + path,
                     false};
    };
    const std::string& op = failed.op;
    if (IsTemporary(failed.name)) {
      if (op == "open") return notWritten("could not open file for writing");
      if (op == "write") {
        const size_t written = (Ordinal(calls, failed) - 1) * kWriteChunk;
        return notWritten("only wrote " + std::to_string(written) + "/" + std::to_string(size) +
                          " bytes to file");
      }
      if (op == "close") return notWritten("could not close file");
      if (op == "rename") return notWritten("could not replace file");
      ADD_FAILURE() << "no outcome known when " << op << " of the temporary file fails";
    } else if (failed.name.empty()) {
      // A folder that cannot be made leaves no place for the file; a failed
      // look at the folder before or after making it changes nothing.
      if (op == "mkdir") return notWritten("could not open file for writing");
      if (op != "stat") ADD_FAILURE() << "no outcome known when " << op << " of the folder fails";
    } else {
      // The replay is in place; reading it back failed, or changed nothing.
      const std::vector<std::string> lines = UnreadLines(calls, failed, gameId, path);
      if (!lines.empty()) return Outcome{"downloading 100", lines, downloaded, true};
    }
    return Outcome{"watch 100", {}, downloaded, true};
  }

  // Walks a failure over every call of the download of a game, one new game
  // for each call; `prepare` readies the folder for a game and answers what
  // the folder holds at the replay's path before the download.
  template <typename Prepare>
  void WalkDownload(uint64_t firstGameId, const std::multiset<std::string>& mustSee,
                    Prepare prepare) {
    const Error error = GetParam();
    const std::string bytes = ReplayBytes();
    uint64_t gameId = firstGameId;

    prepare(gameId);
    Serve(gameId, bytes);
    FileSeam::Watch(replays);
    Download(gameId);
    const std::vector<SeamCall> dry = FileSeam::Stop();
    ASSERT_EQ(RecordOf(gameId), "watch 100");
    ASSERT_NO_FATAL_FAILURE(ExpectSeen(dry, mustSee));

    std::vector<uint64_t> games{gameId};
    for (size_t n = 1; n <= dry.size(); ++n) {
      games.push_back(++gameId);
      const std::string before = prepare(gameId);
      Serve(gameId, bytes);
      const Mark mark = Now();
      FileSeam::Watch(replays);
      FileSeam::FailCall(n, error.code);
      Download(gameId);
      const std::vector<SeamCall> calls = FileSeam::Stop();
      const SeamCall* failed = FailedCall(calls);
      ASSERT_NE(failed, nullptr) << "call " << n << " of " << dry.size() << " never came";
      SCOPED_TRACE(Describe(*failed, error));

      const Outcome expected = DownloadOutcome(calls, *failed, gameId, bytes.size());
      EXPECT_EQ(WarningsSince(mark), expected.warnings);
      EXPECT_EQ(LastDownloadMetricSince(mark), expected.metric);
      EXPECT_EQ(RecordOf(gameId), expected.record);
      EXPECT_EQ(ReadFile(FileOf(gameId)), expected.replaced ? bytes : before);
      EXPECT_EQ(Strays(replays), std::vector<std::string>{});
      EXPECT_EQ(FileSeam::OpenInside(), std::vector<std::string>{});

      Download(gameId);
      EXPECT_EQ(RecordOf(gameId), "watch 100") << "the download after the failure";
      EXPECT_EQ(ReadFile(FileOf(gameId)), bytes);
      EXPECT_EQ(Strays(replays), std::vector<std::string>{});
    }
    for (uint64_t game : games) EXPECT_EQ(RecordOf(game), "watch 100") << "game " << game;
    EXPECT_TRUE(host.Faults().empty());
  }
};

// The folder holds an earlier replay of each game, which the download replaces.
TEST_P(FileFaultsWalk, EachCallOfADownloadOverAnEarlierReplay) {
  const std::string earlier = ReplayBytes(100);
  std::filesystem::create_directories(replays);
  WalkDownload(1000,
               {"stat", "open", "write", "write", "write", "close", "rename", "fstat", "pread"},
               [&](uint64_t gameId) {
                 WriteFile(FileOf(gameId), earlier);
                 return earlier;
               });
}

// The folder does not exist yet: the download makes it.
TEST_P(FileFaultsWalk, EachCallOfADownloadIntoAFolderNotYetMade) {
  WalkDownload(2000, {"stat", "mkdir", "open", "write", "close", "rename", "fstat", "pread"},
               [&](uint64_t) {
                 std::filesystem::remove_all(replays);
                 return std::string();
               });
}

// The folder holds two replays, one of a game the store has no record of and
// one of a game whose record was created without a file.
TEST_P(FileFaultsWalk, EachCallOfAScan) {
  const Error error = GetParam();
  const std::string bytes = ReplayBytes();
  uint64_t nextGameId = 3000;
  std::vector<uint64_t> games;
  // Two new replays in place of the last two.
  const auto place = [&] {
    std::filesystem::remove_all(replays);
    std::filesystem::create_directory(replays);
    const std::vector<uint64_t> placed{nextGameId, nextGameId + 1};
    nextGameId += 2;
    for (uint64_t game : placed) WriteFile(FileOf(game), bytes);
    EXPECT_TRUE(CreateMetadata(host, std::to_string(placed[1]), "{}").ok);
    games.insert(games.end(), placed.begin(), placed.end());
    return placed;
  };
  const auto nameOf = [](uint64_t gameId) { return "NA1-" + std::to_string(gameId) + ".trec"; };

  std::vector<uint64_t> placed = place();
  FileSeam::Watch(replays);
  Scan();
  const std::vector<SeamCall> dry = FileSeam::Stop();
  for (uint64_t game : placed) ASSERT_EQ(RecordOf(game), "watch 0");
  ASSERT_NO_FATAL_FAILURE(ExpectSeen(
      dry, {"stat", "opendir", "readdir", "closedir", "open", "fstat", "pread", "close"}));

  for (size_t n = 1; n <= dry.size(); ++n) {
    placed = place();
    const Mark mark = Now();
    FileSeam::Watch(replays);
    FileSeam::FailCall(n, error.code);
    Scan();
    const std::vector<SeamCall> calls = FileSeam::Stop();
    const SeamCall* failed = FailedCall(calls);
    ASSERT_NE(failed, nullptr) << "call " << n << " of " << dry.size() << " never came";
    SCOPED_TRACE(Describe(*failed, error));

    // A failed look at the folder lists nothing, a failed read of it ends the
    // listing there; nothing is logged for either.
    const std::set<std::string> folderCalls{"stat", "opendir", "readdir", "closedir"};
    if (failed->name.empty() && folderCalls.count(failed->op) == 0) {
      ADD_FAILURE() << "no outcome known when " << failed->op << " of the folder fails";
    }
    std::set<std::string> listed;
    for (const SeamCall& call : calls) {
      if (call.op != "readdir") continue;
      if (failed->op == "readdir" && call.number > failed->number) continue;
      listed.insert(call.name);
    }
    // Where the folder does not give the kind of an entry, the listing looks
    // at the file: an entry it cannot look at is not handed out.
    if (failed->op == "stat") listed.erase(failed->name);
    // A listed replay whose read fails is not cached: the store is not told.
    std::vector<std::string> warnings;
    std::set<uint64_t> cached;
    for (uint64_t game : placed) {
      if (listed.count(nameOf(game)) == 0) continue;
      std::vector<std::string> lines;
      if (failed->name == nameOf(game)) lines = UnreadLines(calls, *failed, game, FileOf(game));
      if (lines.empty()) cached.insert(game);
      warnings.insert(warnings.end(), lines.begin(), lines.end());
    }
    EXPECT_EQ(WarningsSince(mark), warnings);
    EXPECT_EQ(RecordOf(placed[0]), cached.count(placed[0]) ? "watch 0" : "404");
    EXPECT_EQ(RecordOf(placed[1]), cached.count(placed[1]) ? "watch 0" : "download 0");
    EXPECT_EQ(FileSeam::OpenInside(), std::vector<std::string>{});

    Scan();
    for (uint64_t game : placed) {
      EXPECT_EQ(RecordOf(game), "watch 0") << "the scan after the failure, game " << game;
    }
  }
  // Earlier rounds' replays are gone from the folder, but no scan forgets a record.
  for (uint64_t game : games) EXPECT_EQ(RecordOf(game), "watch 0") << "game " << game;
  EXPECT_TRUE(host.Faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Errors, FileFaultsWalk, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<Error>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Zorv::Host
