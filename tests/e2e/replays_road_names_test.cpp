// The road through a replay folder whose name is not ASCII: the folder comes
// from the settings as UTF-8, replays already in it are found by the scan, a
// download lands in it under its own name, and the watch launch hands the
// game client the path as given. On Windows every one of these steps goes
// through UTF-16; the files are checked under their names as the system
// reads them (std::filesystem paths made from UTF-8).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "replays_road_fixture.h"

namespace Zorv::Host {
namespace {

using namespace RoadTesting;

std::filesystem::path SystemPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

struct FolderName {
  const char* what;
  const char* name;
};

class ReplaysRoadNamesTest : public ReplaysRoadTest,
                             public ::testing::WithParamInterface<FolderName> {
 protected:
  ReplaysRoadNamesTest() { replaysName = GetParam().name; }

  // A replay is in the folder before the plug-in loads and scans it.
  void SetUp() override {
    const std::string folder = root.path() + "/" + replaysName;
    ASSERT_TRUE(std::filesystem::create_directory(SystemPath(folder)));
    TrecImage image;
    image.metadata = MetadataJson({1800000, kGameVersion, 30, 15});
    std::ofstream(SystemPath(folder + "/NA1-7.trec"), std::ios::binary) << TrecBytes(image);
    ReplaysRoadTest::SetUp();
  }
};

TEST_P(ReplaysRoadNamesTest, ScanDownloadAndWatchInTheFolder) {
  EXPECT_EQ(ToJsonText(host.CallModule(HOST_METHOD_GET, "/pex-replays/v1/trecs/path").value),
            Quoted(replays));
  EXPECT_EQ(StateOf(host, 7), "watch");

  const std::string bytes = ServeReplay();
  ASSERT_TRUE(Post(host, "/pex-replays/v1/trecs/42/download", R"({"componentType":"eog"})").ok);
  host.RunPending();
  EXPECT_EQ(StateOf(host, 42), "watch");
  const std::filesystem::path file = SystemPath(replays + "/NA1-42.trec");
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(std::filesystem::file_size(file), bytes.size());

  ASSERT_TRUE(Post(host, "/pex-replays/v1/trecs/42/watch", R"({"componentType":"eog"})").ok);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(ToJsonText(launches[0].arguments[0]),
            "[" + Quoted(replays + "/NA1-42.trec") + "," +
                Quoted("-HighlightsPath=" + highlights) + "]");
  EXPECT_TRUE(host.Faults().empty());
}

INSTANTIATE_TEST_SUITE_P(
    NonAscii, ReplaysRoadNamesTest,
    ::testing::Values(FolderName{"Cyrillic", "\xd0\x9f\xd0\xbe\xd0\xb2\xd1\x82\xd0\xbe\xd1\x80\xd1"
                                             "\x8b"},
                      FolderName{"CJK", "\xe5\x9b\x9e\xe6\x94\xbe"},
                      FolderName{"emoji", "\xf0\x9f\x8e\xae \xe2\x80\x94 Replays"}),
    [](const ::testing::TestParamInfo<FolderName>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace Zorv::Host
