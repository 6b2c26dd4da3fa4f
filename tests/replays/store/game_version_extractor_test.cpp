/*
 * Tests GameVersionExtractor, which finds and reads the installed game's version. It asks the host
 * module for the patcher's paths with one GET and joins the "pex_game_client_sln" folder with the
 * executable name. It then reads the file version through three version-resource calls in order:
 * size, read, query. ScriptedCalls can replace those calls to fail any single step.
 * GetGameClientPath returns the precise finding failure without logging, while
 * GetInstalledGameVersion turns it into a general message plus one warning. ParseGameVersion is
 * tested separately for its four-number grammar and its warning.
 */
#include "replays/store/game_version_extractor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "binding/json_reader.h"
#include "failing_allocation.h"
#include "game_version_extractor_fixture.h"
#include "logging/logger_api.h"
#include "pe/pe_writer.h"
#include "platform/version_resource.h"
#include "support/capture_log_target.h"
#include "support/fake_host_module.h"
#include "support/temp_folder.h"

namespace Zorv::Client::Replays {
namespace {

using namespace VersionTesting;
using Testing::FakeHostModule;

TEST_F(GameVersionExtractorTest, ReadsTheFileVersionOfTheInstalledGame) {
  // Runs once with a PE32 and once with a PE32+ image. The calls are cleared each time so that
  // each pass checks that exactly one host call was made.
  for (const bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    module_.calls.clear();
    Install(Game(plus));
    GameVersionExtractor extractor(module_);
    const auto version = extractor.GetInstalledGameVersion();
    ASSERT_TRUE(version) << version.failure().message;
    EXPECT_EQ(version.value(), "10.3.311.3581");  // the product version is 11.0.0.1
    ASSERT_EQ(module_.calls.size(), 1u);
    EXPECT_EQ(module_.calls[0].method, uint32_t{HOST_METHOD_GET});
    EXPECT_EQ(module_.calls[0].url, "/patcher/v1/products/vellmoor/paths");
    EXPECT_TRUE(module_.calls[0].arguments.empty());
  }
  // The fake module's static release count reaches 2 over the two passes, one per pass.
  EXPECT_EQ(FakeHostModule::releases, 2);
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(GameVersionExtractorTest, FindsTheGameThroughAFolderWrittenWithBackslashes) {
  Install(Game());
  std::string json;  // the folder with every "/" a backslash, escaped for JSON
  // For example, a folder "/tmp/a" becomes the JSON text \\tmp\\a, which decodes to single
  // backslashes. The expected path shows the extractor turns them back into "/".
  for (const char c : folder_.path()) json += c == '/' ? std::string("\\\\") : std::string(1, c);
  AnswerPaths(R"({"pex_game_client_sln":")" + json + R"("})");
  GameVersionExtractor extractor(module_);
  EXPECT_EQ(extractor.GetGameClientPath("Vellmoor.exe").value(), folder_.path() + "/Vellmoor.exe");
  EXPECT_EQ(extractor.GetInstalledGameVersion().value(), "10.3.311.3581");
}

struct FolderCase {
  const char* name;
  std::optional<std::string> answer;  // JSON; nullopt: the host call fails
  std::string message;
};

TEST_F(GameVersionExtractorTest, NamesWhyTheGameCannotBeFound) {
  // The limit applies to the joined path: 247 'f's plus "/Vellmoor.exe" (13 characters) make 260,
  // one more than the 246 + 13 = 259 accepted by AJoinedPathOf259CharactersIsUsed.
  const std::string limit =
      "Unable to build game client path. Its file path exceeds the allowed limit of 260 "
      "characters.";
  const FolderCase cases[] = {
      {"call fails", std::nullopt, "VersionExtractor could not get path to Vellmoor game client"},
      {"answer not a map", "[1,2]", "VersionExtractor could not get path to Vellmoor game client"},
      {"no folder member", R"({"pex_game_client_air":"/x"})",
       "Could not find path to Vellmoor game client in paths from patcher"},
      {"joined path of 260 characters",
       R"({"pex_game_client_sln":")" + std::string(247, 'f') + R"("})", limit},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    if (c.answer) {
      AnswerPaths(*c.answer);
    } else {
      // The host call itself fails with status 503. The expected message is the same as for an
      // answer that is not a map.
      module_.answerCall = [](CallResult* result, const CallRecord*) {
        FakeHostModule::AnswerError(result, "patcher is down", 503);
      };
    }
    GameVersionExtractor extractor(module_);
    // The specific reason comes back without a log line. GetInstalledGameVersion hides it behind
    // one general message and logs one warning with failure code 0.
    EXPECT_EQ(Failed(extractor.GetGameClientPath("Vellmoor.exe")), c.message);
    EXPECT_TRUE(Warnings().empty());
    EXPECT_EQ(Failed(extractor.GetInstalledGameVersion()),
              "Unable to find game client application");
    EXPECT_EQ(Warnings(),
              std::vector<std::string>{"  WARN| DBG| GameVersionExtractor: Failure code '0'\n"});
  }
}

TEST_F(GameVersionExtractorTest, AJoinedPathOf259CharactersIsUsed) {
  const std::string folder(246, 'f');
  AnswerFolder(folder);
  GameVersionExtractor extractor(module_);
  EXPECT_EQ(extractor.GetGameClientPath("Vellmoor.exe").value(), folder + "/Vellmoor.exe");
  // The 259-character path is accepted, but no file exists there, so the first version call,
  // sizing, fails.
  EXPECT_EQ(Failed(extractor.GetInstalledGameVersion()),
            "Unable to size version information from game client application, path=" + folder +
                "/Vellmoor.exe");
  EXPECT_TRUE(Warnings().empty());
}

// Version-resource calls that answer as scripted and record what they got.
struct ScriptedCalls {
  // With these defaults all three calls succeed: 200 bytes to read, a successful read, and a query
  // value exactly as long as FixedFileInfo.
  uint32_t size = 200;
  bool read = true;
  bool query = true;
  uint32_t length = sizeof(Platform::FixedFileInfo);
  std::vector<std::string> seen;

  VersionResourceCalls Calls() {
    return VersionResourceCalls{
        [this](const std::string& path) {
          seen.push_back("size " + path);
          return size;
        },
        [this](const std::string& path, uint32_t bytes, void* buffer) {
          seen.push_back("read " + path + " " + std::to_string(bytes));
          // The buffer is zeroed so it holds defined bytes. The scripted query ignores the buffer
          // anyway.
          std::memset(buffer, 0, bytes);
          return read;
        },
        [this](const void*, uint32_t bytes, const char* name, const void** value,
               uint32_t* valueLength) {
          seen.push_back("query " + std::string(name) + " " + std::to_string(bytes));
          static const Platform::FixedFileInfo info = [] {
            Platform::FixedFileInfo made{};
            made.fileVersionMS = 0x00070002;
            made.fileVersionLS = 0x00010000;
            return made;
          }();
          *value = &info;
          *valueLength = length;
          return query;
        }};
  }
};

struct StepCase {
  const char* name;
  void (*script)(ScriptedCalls&);
  std::string message;  // its "%1" is the path; "" for success with "7.2.1.0"
  // How many of the three calls, taken in order from the start, the case must have made before
  // stopping.
  size_t steps;
};

TEST_F(GameVersionExtractorTest, GoesThroughTheThreeCallsInOrder) {
  const StepCase cases[] = {
      {"no size", [](ScriptedCalls& s) { s.size = 0; },
       "Unable to size version information from game client application, path=%1", 1},
      {"read fails", [](ScriptedCalls& s) { s.read = false; },
       "Unable to read version information from game client application, path=%1", 2},
      {"query fails", [](ScriptedCalls& s) { s.query = false; },
       "Unable to parse game version from game client application, path=%1", 3},
      {"short value", [](ScriptedCalls& s) { s.length = 51; },
       "Unable to parse game version from game client application, path=%1", 3},
      {"all answer", [](ScriptedCalls&) {}, "", 3},
  };
  const std::string path = "/games/vellmoor/Vellmoor.exe";
  // A folder written with backslashes; the expected path shows it as "/games/vellmoor".
  AnswerPaths(R"({"pex_game_client_sln":"\\games\\vellmoor"})");
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCalls scripted;
    c.script(scripted);
    GameVersionExtractor extractor(module_, scripted.Calls());
    const auto version = extractor.GetInstalledGameVersion();
    if (c.message.empty()) {
      EXPECT_EQ(version.value(), "7.2.1.0");
    } else {
      std::string message = c.message;
      EXPECT_EQ(Failed(version), message.replace(message.find("%1"), 2, path));
    }
    // Read gets the size that the size call answered, and query asks for the root block "\" over
    // those 200 bytes. A failing step stops every call after it.
    const std::vector<std::string> all = {"size " + path, "read " + path + " 200", "query \\ 200"};
    EXPECT_EQ(scripted.seen, std::vector<std::string>(all.begin(), all.begin() + c.steps));
  }
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(GameVersionExtractorTest, ABufferThatCannotBeAllocatedIsReported) {
  AnswerPaths(R"({"pex_game_client_sln":"/games"})");
  ScriptedCalls scripted;
  // 1 GiB is above the 1 MiB limit set below, so the buffer allocation fails after sizing. The
  // failure reuses the sizing message, and the read call is never made.
  scripted.size = 1u << 30;
  GameVersionExtractor extractor(module_, scripted.Calls());
  // Declared outside the block so the allocation limit covers only the extractor call, not the
  // checks.
  MaybeType<Failure, std::string> version = std::string();
  {
    Testing::FailLargeAllocations fail(1u << 20);
    version = extractor.GetInstalledGameVersion();
  }
  EXPECT_EQ(Failed(std::move(version)),
            "Unable to size version information from game client application, "
            "path=/games/Vellmoor.exe");
  EXPECT_EQ(scripted.seen, std::vector<std::string>{"size /games/Vellmoor.exe"});
  EXPECT_EQ(Warnings(), std::vector<std::string>{
                            "  WARN| DBG| GameVersionExtractor: malloc failed for 1073741824 "
                            "bytes\n"});
}

struct ParseCase {
  std::string text;
  std::optional<std::array<uint32_t, 4>> parts;
};

TEST(ParseGameVersion, ReadsFourNumbersAsScanfDoes) {
  const ParseCase cases[] = {
      {"10.3.311.3581", {{10, 3, 311, 3581}}},
      {"10.3.311.3581 text", {{10, 3, 311, 3581}}},
      {"10.3.311.3581.7", {{10, 3, 311, 3581}}},
      {" 010.\t3.+311. 3581x", {{10, 3, 311, 3581}}},
      {"4294967295.0.0.0", {{4294967295u, 0, 0, 0}}},
      {"10.3.311", std::nullopt},
      {"unknown_version", std::nullopt},
      {"", std::nullopt},
      {"10 .3.311.3581", std::nullopt},
      {"10.3.311.", std::nullopt},
      {"10..311.3581", std::nullopt},
      {"10.3.311.-1", std::nullopt},       // no wrapping of negative numbers
      {"4294967296.0.0.0", std::nullopt},  // nor of numbers beyond 32 bits
      {"1.2.3.99999999999999999999", std::nullopt},
      {"-1.2.3.4", std::nullopt},
      {"1.2.3.x", std::nullopt},
      {std::string("10.3\0.311.3581", 14), std::nullopt},  // the text ends at its NUL
  };
  const LoggerApi* api = GetLoggerApi();
  api->acquire();
  CaptureLogTarget capture;
  capture.attach();
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    capture.clear();
    // Works like sscanf with four unsigned numbers separated by dots. Blanks and a plus sign may
    // come before a number, and text after the fourth number is ignored. A blank before a dot, a
    // minus sign, or a value above 4294967295 fails instead of wrapping.
    EXPECT_EQ(ParseGameVersion(c.text), c.parts);
    const std::vector<std::string> warning = {
        "  WARN| DBG| Plugin could not parse full game "
        "version '" +
        std::string(c.text.c_str()) + "'\n"};
    // Only a failed parse logs anything, and then exactly one warning line.
    EXPECT_EQ(capture.lines(), c.parts ? std::vector<std::string>{} : warning);
  }
  capture.detach();
  api->release();
}

}  // namespace
}  // namespace Zorv::Client::Replays
