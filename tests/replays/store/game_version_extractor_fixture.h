// The game-version extractor's fixture: a fake patcher resource that names
// the game's folder, and game executables made by the PE writer.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "binding/json_reader.h"
#include "logging/logger_api.h"
#include "pe/pe_writer.h"
#include "replays/store/game_version_extractor.h"
#include "support/capture_log_target.h"
#include "support/fake_host_module.h"
#include "support/temp_folder.h"

namespace Zorv::Client::Replays::VersionTesting {

using Testing::CaptureLogTarget;
using Testing::FakeHostModule;
using Testing::PeOptions;

// The file version written into every game image. The product version set in Game is different, so
// a test that expects "10.3.311.3581" fails if the product version is read instead.
constexpr std::array<uint16_t, 4> kFileVersion{10, 3, 311, 3581};

class GameVersionExtractorTest : public testing::Test {
 protected:
  // The logger is acquired before the capture attaches. TearDown undoes the two steps in reverse
  // order, so the capture is never attached to a released logger.
  void SetUp() override {
    api_->acquire();
    capture_.attach();
  }
  void TearDown() override {
    capture_.detach();
    api_->release();
  }

  // The patcher resource answers `json`.
  void AnswerPaths(const std::string& json) {
    // The parsed answer is kept in a member because the lambda captures only this and replays
    // answer_ on every host call, so the value must outlive AnswerPaths.
    answer_ = FromJsonText(json).value;
    module_.answerCall = [this](CallResult* result, const CallRecord*) {
      FakeHostModule::AnswerValue(result, answer_);
    };
  }
  void AnswerFolder(const std::string& folder) {
    // A second path member comes first, so an extractor that read the wrong key would get
    // "/elsewhere" and not find the game.
    AnswerPaths(R"({"pex_game_client_air":"/elsewhere","pex_game_client_sln":")" + folder +
                R"("})");
  }
  // The game client, installed in the temporary folder.
  std::string Install(const Testing::PeFileImage& image) {
    const std::string path = folder_.path() + "/Vellmoor.exe";
    EXPECT_TRUE(Testing::WritePeFile(path, image));
    // The file is written first and the patcher answer is then pointed at its folder, so after
    // Install an extractor finds exactly this executable.
    AnswerFolder(folder_.path());
    return path;
  }
  static Testing::PeFileImage Game(bool pe32Plus = false) {
    PeOptions options;
    options.fileVersion = kFileVersion;
    options.productVersion = {11, 0, 0, 1};
    options.pe32Plus = pe32Plus;
    return Testing::MakePeFile(options);
  }

  // A success becomes "succeeded with <value>", so comparing it with an expected message fails
  // with readable output. A failure must also carry code 0.
  std::string Failed(MaybeType<Failure, std::string> result) {
    if (result) return "succeeded with " + result.value();
    EXPECT_EQ(result.failure().code, 0);
    return result.failure().message;
  }
  std::vector<std::string> Warnings() { return capture_.lines(); }

  FakeHostModule module_;
  Testing::TempFolder folder_{"game_version"};
  BindingProperty answer_;
  const LoggerApi* api_ = GetLoggerApi();
  CaptureLogTarget capture_;
};

}  // namespace Zorv::Client::Replays::VersionTesting
