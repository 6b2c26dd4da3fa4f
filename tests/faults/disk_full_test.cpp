// A real disk that fills up while a replay is written: a tmpfs of 64 KiB,
// seen by this test alone, is the replay folder. The write fails with the
// system's own error, the record goes to retryDownload with the write's
// reason, the folder keeps the replay it held and nothing partial, and the
// space comes back: a replay that fits is downloaded next.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "faults/faults_fixture.h"
#include "faults/small_file_system.h"

namespace Zorv::Host {
namespace {

using namespace FaultTesting;

constexpr size_t kRoom = 64 << 10;

std::string ReplayOf(uint64_t bodySize) {
  TrecImage image;
  image.metadata = MetadataJson({1800000, kGameVersion, 30, 15});
  image.bodySize = bodySize;
  return TrecBytes(image);
}

TEST_F(FileFaultsTest, ADiskThatFillsUpDuringTheWrite) {
  const std::string mountPoint = root.path() + "/Small";
  ASSERT_TRUE(std::filesystem::create_directory(mountPoint));
  Testing::SmallFileSystem small(mountPoint, kRoom);
  if (!small.ready()) GTEST_SKIP() << "no small file system: " << small.whyNot();
  struct statvfs room {};
  ASSERT_EQ(::statvfs(small.path().c_str(), &room), 0);
  ASSERT_LE(room.f_blocks * room.f_frsize, kRoom) << "the small file system is not in place";

  // The replay folder is the small file system, holding one replay.
  replays = small.path();
  const std::string earlier = ReplayOf(1024);
  WriteFile(FileOf(7), earlier);
  ASSERT_TRUE(host.SetResource("/pex-settings/v1/local/pex-replays",
                               R"({"data":{"replays-folder-path":)" + Quoted(replays) + "}}"));
  host.RunPending();
  ASSERT_EQ(StateOf(host, 7), "watch");

  const std::string big = ReplayOf(4 * kRoom);
  Serve(42, big);
  const Mark mark = Now();
  Download(42);
  const std::string path = FileOf(42);
  const std::vector<std::string> warnings = WarningsSince(mark);
  ASSERT_EQ(warnings.size(), 1u);
  const std::string head =
      "DownloaderSubmodule: failed to write file '" + path + "' for game '42: only wrote ";
  const std::string tail = "/" + std::to_string(big.size()) + " bytes to file";
  ASSERT_TRUE(warnings[0].starts_with(head) && warnings[0].ends_with(tail)) << warnings[0];
  const std::string written =
      warnings[0].substr(head.size(), warnings[0].size() - head.size() - tail.size());
  EXPECT_GT(std::stoull(written), 0u) << "the disk fills up during the write";
  EXPECT_LT(std::stoull(written), kRoom) << warnings[0];
  EXPECT_EQ(LastDownloadMetricSince(mark),
            "processing-anomaly DownloaderSubmodule: failed to write file " + path);
  EXPECT_EQ(StateOf(host, 42), "retryDownload");
  EXPECT_EQ(Listing(replays), std::set<std::string>{"NA1-7.trec"});
  EXPECT_EQ(ReadFile(FileOf(7)), earlier);

  // The space the failed write took is free again.
  const std::string fits = ReplayOf(16 << 10);
  Serve(42, fits);
  Download(42);
  EXPECT_EQ(StateOf(host, 42), "watch");
  EXPECT_EQ(ReadFile(path), fits);
  EXPECT_EQ(Listing(replays), (std::set<std::string>{"NA1-7.trec", "NA1-42.trec"}));
  EXPECT_EQ(StateOf(host, 7), "watch");
  EXPECT_TRUE(host.Faults().empty());
}

}  // namespace
}  // namespace Zorv::Host
