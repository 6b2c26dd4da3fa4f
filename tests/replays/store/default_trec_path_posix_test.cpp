/*
 * Checks on POSIX how Platform::DocumentsFolder picks the documents folder from HOME,
 * XDG_DOCUMENTS_DIR, XDG_CONFIG_HOME and a user-dirs.dirs file. It also checks that
 * DefaultTrecPath appends "/Vellmoor/Replays" to that folder, or gives "" when there is no folder
 * or the joined path is too long. Each case gets a fresh temporary folder, which "@" in its texts
 * expands to, and writes its files there. It then sets or unsets the three variables through
 * EnvironmentOverride, which puts them back when the case ends. A second test puts a FIFO, a link
 * to an endless device or an oversized file where user-dirs.dirs is looked for. It runs the lookup
 * on another thread, so a blocking read shows up as a failure instead of a hang.
 */
#include "replays/store/default_trec_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/documents_folder.h"
#include "support/temp_folder.h"

namespace Zorv::Client::Replays {
namespace {

using Testing::TempFolder;

// The variables the lookup reads; EnvironmentOverride saves and restores exactly these, whichever
// of them a test passes in.
const std::vector<std::string> kVariables = {"HOME", "XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME"};

// Sets (a value) or unsets (no value) the variables for the object's life,
// then puts back what was there.
class EnvironmentOverride {
 public:
  explicit EnvironmentOverride(const std::map<std::string, std::optional<std::string>>& values) {
    // Every variable in kVariables is saved before anything is applied, so the destructor restores
    // even one that values does not mention. A variable that was unset is saved as nullopt and is
    // unset again on restore.
    for (const std::string& name : kVariables) {
      const char* before = ::getenv(name.c_str());
      saved_[name] = before ? std::optional<std::string>(before) : std::nullopt;
    }
    Apply(values);
  }
  ~EnvironmentOverride() { Apply(saved_); }
  // Copying is deleted so the saved values are put back once, by a single object.
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

 private:
  // A value in the map sets the variable with overwrite on; nullopt removes it. This lets one map
  // describe both kinds of change.
  static void Apply(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// "@" in a case's texts stands for the test's temporary folder.
std::string Expand(std::string text, const std::string& root) {
  // The search resumes after the inserted root, so an "@" inside the root itself is never replaced
  // again. With root "/tmp/r", "@/home" becomes "/tmp/r/home".
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + root.size())) {
    text.replace(at, 1, root);
  }
  return text;
}

TEST(DefaultTrecPathTest, FollowsTheDocumentsFolderOfTheEnvironment) {
  struct Case {
    std::string name;
    std::optional<std::string> home, documentsVariable, configHome;
    std::map<std::string, std::string> files;  // path -> content
    std::string documents;
    // false when a documents folder is found but joining "/Vellmoor/Replays" to it passes 259
    // characters. DefaultTrecPath is then expected to be empty while DocumentsFolder still returns
    // the folder.
    bool fits = true;
  };
  const std::string kHomeDirs = "@/home/.config/user-dirs.dirs";
  const std::string kConfigDirs = "@/config/user-dirs.dirs";
  // The "one character more" case adds one 'd' and so reaches 260 characters, the first length
  // that no longer fits.
  const std::string kLong = "/" + std::string(241, 'd');  // + "/Vellmoor/Replays": 259 characters
  // clang-format off
  const Case cases[] = {
      {"variable set", "@/home", "/data/docs", std::nullopt,
       {{kHomeDirs, "XDG_DOCUMENTS_DIR=\"/srv/other\"\n"}}, "/data/docs"},
      {"relative variable ignored", "@/home", "docs", std::nullopt, {}, "@/home/Documents"},
      {"user-dirs entry with $HOME and quotes", "@/home", std::nullopt, std::nullopt,
       {{kHomeDirs, "# written by a tool\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                    "  XDG_DOCUMENTS_DIR=\"$HOME/My Docs\"\n"}},
       "@/home/My Docs"},
      {"unquoted entry, last one wins, escapes", "@/home", std::nullopt, std::nullopt,
       {{kHomeDirs, "XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=$HOME/b\\ \\\"c\\\" # x\n"}},
       "@/home/b \"c\""},
      {"entry that is only $HOME", "@/home/", std::nullopt, std::nullopt,
       {{kHomeDirs, "XDG_DOCUMENTS_DIR=\"$HOME\"\n"}}, "@/home"},
      {"XDG_CONFIG_HOME is where the file is", "@/home", std::nullopt, "@/config",
       {{kConfigDirs, "XDG_DOCUMENTS_DIR=\"$HOME/cfg\"\n"},
        {kHomeDirs, "XDG_DOCUMENTS_DIR=\"$HOME/not-this\"\n"}},
       "@/home/cfg"},
      {"relative XDG_CONFIG_HOME ignored", "@/home", std::nullopt, "config",
       {{kHomeDirs, "XDG_DOCUMENTS_DIR=\"$HOME/from-home\"\n"}}, "@/home/from-home"},
      {"relative entry ignored", "@/home", std::nullopt, std::nullopt,
       {{kHomeDirs, "XDG_DOCUMENTS_DIR=\"Documents\"\n"}}, "@/home/Documents"},
      {"$HOMEDIR is not $HOME", "@/home", std::nullopt, std::nullopt,
       {{kHomeDirs, "XDG_DOCUMENTS_DIR=\"$HOMEDIR/x\"\n"}}, "@/home/Documents"},
      {"unclosed quote ignored", "@/home", std::nullopt, std::nullopt,
       {{kHomeDirs, "XDG_DOCUMENTS_DIR=\"$HOME/x\n"}}, "@/home/Documents"},
      {"fallback", "@/home", std::nullopt, std::nullopt, {}, "@/home/Documents"},
      {"home with trailing separators", "@/home//", std::nullopt, std::nullopt, {},
       "@/home/Documents"},
      {"root as home", "/", std::nullopt, std::nullopt, {}, "/Documents"},
      {"no HOME", std::nullopt, std::nullopt, std::nullopt, {}, ""},
      {"relative HOME", "home", std::nullopt, std::nullopt, {}, ""},
      {"no HOME, $HOME entry", std::nullopt, std::nullopt, "@/config",
       {{kConfigDirs, "XDG_DOCUMENTS_DIR=\"$HOME/x\"\n"}}, ""},
      {"no HOME, absolute entry", std::nullopt, std::nullopt, "@/config",
       {{kConfigDirs, "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n"}}, "/srv/docs"},
      {"longest that fits", std::nullopt, kLong, std::nullopt, {}, kLong},
      {"one character more", std::nullopt, kLong + "d", std::nullopt, {}, kLong + "d", false},
      {"300 characters", std::nullopt, "/" + std::string(299, 'd'), std::nullopt, {},
       "/" + std::string(299, 'd'), false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder per case, so files written by an earlier case are never seen by a later one.
    TempFolder root("default_trec_path");
    const auto expand = [&](const std::optional<std::string>& text) {
      return text ? std::optional<std::string>(Expand(*text, root.path())) : std::nullopt;
    };
    for (const auto& [path, content] : c.files) {
      const std::filesystem::path file = Expand(path, root.path());
      std::filesystem::create_directories(file.parent_path());
      // The file's folder is created first; the content is written as given, comments, escapes and
      // unclosed quotes included, so the parser sees exactly the case's text.
      std::ofstream(file) << content;
    }
    // All three variables are set or unset in every case, so the caller's own environment never
    // leaks into the expected result.
    EnvironmentOverride environment({{"HOME", expand(c.home)},
                                     {"XDG_DOCUMENTS_DIR", expand(c.documentsVariable)},
                                     {"XDG_CONFIG_HOME", expand(c.configHome)}});
    const std::string documents = Expand(c.documents, root.path());
    EXPECT_EQ(Platform::DocumentsFolder(), documents);
    // Empty when no folder is found or the case does not fit, else the folder plus the fixed
    // subpath; for "/" as HOME that is "/Documents/Vellmoor/Replays".
    EXPECT_EQ(DefaultTrecPath(),
              documents.empty() || !c.fits ? "" : documents + "/Vellmoor/Replays");
  }
}

// Whatever sits where user-dirs.dirs should be, the lookup returns at once
// with bounded memory: only a small regular file is read, anything else counts
// as absent and the fallback holds.
TEST(DefaultTrecPathTest, AUserDirsFileThatIsNoSmallRegularFileIsNotRead) {
  struct Case {
    std::string name;
    std::function<void(const std::string& file)> make;
  };
  const Case cases[] = {
      {"a FIFO without a writer",
       [](const std::string& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to an endless device",
       [](const std::string& file) { std::filesystem::create_symlink("/dev/zero", file); }},
      {"a regular file beyond 64 KiB",
       [](const std::string& file) {
         // Over 70 KiB of comment with a valid entry after it: had the file been read, the result
         // would be "/srv/docs" instead of the fallback.
         std::ofstream(file) << "# " << std::string(70 * 1024, 'x') << "\n"
                             << "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root("default_trec_path");
    const std::string file = root.path() + "/user-dirs.dirs";
    c.make(file);
    // XDG_CONFIG_HOME is the temporary folder, so the lookup's user-dirs.dirs is the file just
    // made; HOME alone yields the fallback root/home/Documents.
    EnvironmentOverride environment({{"HOME", root.path() + "/home"},
                                     {"XDG_DOCUMENTS_DIR", std::nullopt},
                                     {"XDG_CONFIG_HOME", root.path()}});
    // Launched on its own thread so the test thread can stop waiting after ten seconds and report.
    std::future<std::string> documents = std::async(std::launch::async, Platform::DocumentsFolder);
    if (documents.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Ends the blocked open so the test can report instead of hanging.
      const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the lookup waited on the file";
    }
    // get() waits for the lookup to finish, which the writer open above makes possible in the FIFO
    // case.
    EXPECT_EQ(documents.get(), root.path() + "/home/Documents");
  }
}

}  // namespace
}  // namespace Zorv::Client::Replays
