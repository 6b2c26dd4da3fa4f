// The version calls' defects as the project's own PE reader (the Linux
// stand-in of the system's calls) reports them: the system's calls may judge
// a broken file another way.
#include <gtest/gtest.h>

#include <string>

#include "game_version_extractor_fixture.h"
#include "platform/version_resource.h"

namespace Zorv::Client::Replays {
namespace {

using namespace VersionTesting;

TEST_F(GameVersionExtractorTest, NamesTheVersionResourceStepThatFailed) {
  const std::string path = folder_.path() + "/Vellmoor.exe";
  const std::string sizeFailed =
      "Unable to size version information from game client application, path=" + path;
  const std::string parseFailed =
      "Unable to parse game version from game client application, path=" + path;

  AnswerFolder(folder_.path());
  EXPECT_EQ(Failed(GameVersionExtractor(module_).GetInstalledGameVersion()), sizeFailed);

  Testing::PeFileImage image = Game();
  image.bytes.resize(image.layout.versionBlock);
  Install(image);
  EXPECT_EQ(Failed(GameVersionExtractor(module_).GetInstalledGameVersion()), sizeFailed);

  image = Game();
  Testing::PutLittleEndian(image.bytes, image.layout.versionBlock + 6, 'X', 2);  // the key
  Install(image);
  EXPECT_EQ(Failed(GameVersionExtractor(module_).GetInstalledGameVersion()), parseFailed);

  // A block that ends 20 bytes into its fixed information: the value found
  // is too short to hold it, and nothing past the block may be read.
  image = Game();
  Testing::PutLittleEndian(image.bytes, image.layout.versionDataEntry + 4, 60, 4);
  Testing::PutLittleEndian(image.bytes, image.layout.versionBlock, 60, 2);
  Testing::PutLittleEndian(image.bytes, image.layout.versionBlock + 2, 20, 2);
  Install(image);
  EXPECT_EQ(Platform::GetFileVersionInfoSize(path), 60u);
  EXPECT_EQ(Failed(GameVersionExtractor(module_).GetInstalledGameVersion()), parseFailed);
  EXPECT_TRUE(Warnings().empty());
}

}  // namespace
}  // namespace Zorv::Client::Replays
