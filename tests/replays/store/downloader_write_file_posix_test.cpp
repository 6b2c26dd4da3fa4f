// DownloaderSubmodule::WriteFile against what POSIX systems have: modes under
// a umask, symbolic links and a file-size limit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "replays/store/downloader_fixture.h"
#include "replays/store/downloader_submodule.h"

namespace Zorv::Client::Replays {
namespace {

using namespace DownloaderTesting;

// Writes go to a temporary file of the folder that is renamed over the
// target: the target is replaced whole or left as it was, never written through.
TEST(DownloaderWriteFileTest, ReplacesTheTargetWholeOrLeavesItAsItWas) {
  // Each case prepares the folder, writes bytes (under a file-size limit if one is given), then
  // checks the failure message, the folder listing and what the target holds.
  struct Case {
    std::string name;
    std::function<void(const std::string& folder, const std::string& target)> setup;
    std::string bytes;
    rlim_t sizeLimit;       // RLIM_INFINITY: none
    std::string failure;    // empty: success
    std::string remaining;  // the target's content afterwards
  };
  const rlim_t unlimited = RLIM_INFINITY;
  const std::vector<Case> cases = {
      {"new file", [](const std::string&, const std::string&) {}, "new", unlimited, "", "new"},
      {"replaces a file",
       [](const std::string&, const std::string& target) { WriteText(target, "old"); }, "new",
       unlimited, "", "new"},
      {"replaces a symbolic link, not what it points to",
       [](const std::string& folder, const std::string& target) {
         WriteText(folder + "/outside", "outside");
         ASSERT_TRUE(Testing::MakeSymlink(folder + "/outside", target));
       },
       "new", unlimited, "", "new"},
      {"short write keeps the earlier file",
       [](const std::string&, const std::string& target) { WriteText(target, "old"); },
       std::string(2000, 'x'), 100, "only wrote 100/2000 bytes to file", "old"},
      {"target is a folder",
       [](const std::string&, const std::string& target) {
         std::filesystem::create_directory(target);
         WriteText(target + "/inside", "inside");
       },
       "new", unlimited, "could not replace file", ""},
  };
  // The mask clears group write and every bit for others; the 0640 mode checked for successful
  // writes relies on it, and the previous mask is put back after the loop.
  const mode_t previousMask = ::umask(027);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case keeps one case's files out of the next case's listing.
    Testing::TempFolder folder("write_file");
    const std::string target = folder.path() + "/NA1-42.trec";
    c.setup(folder.path(), target);
    // The listing is taken after setup, so the expected listing is setup's entries plus the target
    // only; any leftover temporary file, after success or failure, makes the comparison fail.
    const std::set<std::string> before = Listing(folder.path());
    MaybeType<Failure, void> written = [&] {
      // Both branches return the same type, so `written` is built once; the limit object lives
      // only inside the second branch, so it covers that one write.
      if (c.sizeLimit == unlimited) return DownloaderSubmodule::WriteFile(target, c.bytes);
      FileSizeLimit limit(c.sizeLimit);
      return DownloaderSubmodule::WriteFile(target, c.bytes);
    }();

    // A success yields "", which matches the empty `failure` of the success cases.
    EXPECT_EQ(written ? "" : written.failure().message, c.failure);
    std::set<std::string> expectedListing = before;
    // For cases whose setup already made the target this insert changes nothing; for "new file" it
    // adds the file the write created.
    expectedListing.insert("NA1-42.trec");
    EXPECT_EQ(Listing(folder.path()), expectedListing);
    // Only the folder case expects nothing; its target is a directory, so the content and mode
    // checks below don't apply.
    if (c.remaining.empty()) continue;
    EXPECT_EQ(ReadFile(target), c.remaining);
    struct stat info {};
    // lstat looks at the link itself, not what it points to, so S_ISREG shows a symbolic link was
    // replaced by a regular file.
    ASSERT_EQ(::lstat(target.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    if (c.failure.empty()) {
      // Mode is checked only on success; after a short write the old file keeps the mode WriteText
      // gave it.
      EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
    // Only the symbolic-link case makes "outside"; its unchanged content shows the write did not
    // go through the link.
    if (before.contains("outside")) {
      EXPECT_EQ(ReadFile(folder.path() + "/outside"), "outside");
    }
  }
  ::umask(previousMask);
}

}  // namespace
}  // namespace Zorv::Client::Replays
