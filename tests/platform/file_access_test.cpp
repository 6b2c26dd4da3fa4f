/*
 * Tests the file helpers against real entries made in a temporary folder: listing regular files,
 * reading a RegularFile at offsets, checking whether a path is present or is a regular file, and
 * ReplaceFile. Each test first makes files, folders, FIFOs or links with the standard library or
 * the test fixtures, then calls the code under test. It checks both the results returned and what
 * std::filesystem then sees on disk. Several paths carry a NUL byte, so a call that read only the
 * part before the NUL would name a real entry and fail the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/folder_listing.h"
#include "platform/regular_file.h"
#include "platform/replace_file.h"
#include "support/system_fixtures.h"
#include "support/temp_folder.h"

namespace Zorv::Platform {
namespace {

class FileAccessTest : public testing::Test {
 protected:
  // Plain concatenation with no normalising, so a name such as "outside/kept.trec" reaches a file
  // inside a subfolder.
  std::string PathOf(const std::string& name) const { return folder_.path() + "/" + name; }

  std::string Write(const std::string& name, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, so the bytes are on
    // disk before the path is used; binary mode keeps the bytes exactly as given.
    std::ofstream(PathOf(name), std::ios::binary) << bytes;
    return PathOf(name);
  }

  // Gathers every name the listing passes to its callback, with a filter that accepts everything
  // unless one is given.
  std::vector<std::string> Listed(
      const std::string& folder,
      std::function<bool(std::string_view)> wanted = [](std::string_view) { return true; }) const {
    std::vector<std::string> names;
    EXPECT_TRUE(ListRegularFiles(folder, wanted, [&](std::string_view name) {
      names.emplace_back(name);
    })) << folder;
    // Sorted so the comparison does not depend on the order in which the system hands out the
    // entries.
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string ReadAll(const RegularFile& file) {
    // The buffer is sized from file.size(), and ReadAt must return exactly that count, so a short
    // read fails the test.
    std::string bytes(static_cast<size_t>(file.size()), '\0');
    EXPECT_EQ(file.ReadAt(0, bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
    return bytes;
  }

  // Made anew for each test, since gtest builds a fresh fixture per test.
  Testing::TempFolder folder_{"file_access"};
};

// Names are UTF-8 to the plug-in (bytes on Linux, UTF-16 to Windows):
// whatever a name holds, the listing hands it out as written and the file
// opens and is replaced under it.
TEST_F(FileAccessTest, NonAsciiNamesAreUsedAsGiven) {
  const std::vector<std::string> names = {
      "\xd0\xa0\xd0\xb5\xd0\xbf\xd0\xbb\xd0\xb5\xd0\xb9-1.trec",  // Cyrillic
      "\xe5\x9b\x9e\xe6\x94\xbe-2.trec",                          // CJK
      "\xf0\x9f\x8e\xae-3.trec",                                  // an emoji
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = PathOf(name);
    // The first call creates the file and the second replaces it, so both paths run under each
    // name; 6 is the length of "second".
    ASSERT_EQ(ReplaceFile(path, "first").failedStep, ReplaceStep::kNone);
    const ReplaceFileResult second = ReplaceFile(path, "second");
    EXPECT_EQ(second.failedStep, ReplaceStep::kNone);
    EXPECT_EQ(second.written, 6u);
    EXPECT_TRUE(IsRegularFile(path));
    const RegularFile file(path);
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(ReadAll(file), "second");
    // The system holds the file under the name meant, not the bytes read
    // in some other encoding.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::u8string(path.begin(), path.end())));
  }
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end());
  // Exactly the three names must be listed, so ReplaceFile leaves no other regular file behind.
  EXPECT_EQ(Listed(folder_.path()), expected);
}

// The kinds of entries are covered through the replay folder listing; here,
// the name filter and the folders that cannot be listed.
TEST_F(FileAccessTest, ListingAsksAboutEachNameAndFailsForWhatIsNoFolder) {
  Write("a.trec", "a");
  Write("b.txt", "b");
  // A folder whose name passes the ".trec" filter, so its absence from both listings shows that
  // folders are dropped, not filtered out by name.
  std::filesystem::create_directory(PathOf("sub.trec"));
  EXPECT_EQ(Listed(folder_.path(), [](std::string_view name) { return name.ends_with(".trec"); }),
            std::vector<std::string>{"a.trec"});
  // A trailing separator on the folder path still lists the same folder.
  EXPECT_EQ(Listed(folder_.path() + "/"), (std::vector<std::string>{"a.trec", "b.txt"}));

  // Empty, missing, a regular file, and the folder followed by a NUL: that last path would list if
  // it were cut at the NUL.
  for (const std::string& path : {std::string(), PathOf("missing"), PathOf("a.trec"),
                                  folder_.path() + std::string("\0/x", 3)}) {
    SCOPED_TRACE(path);
    bool visited = false;
    EXPECT_FALSE(ListRegularFiles(
        path, [](std::string_view) { return true; }, [&](std::string_view) { visited = true; }));
    EXPECT_FALSE(visited);
  }
}

TEST_F(FileAccessTest, RegularFileReadsAtOffsetsAndRefusesEverythingElse) {
  const std::string path = Write("data", "0123456789");
  RegularFile file(path);
  ASSERT_TRUE(file.isOpen());
  EXPECT_EQ(file.size(), 10u);
  char buffer[8] = {};
  // The file is 10 bytes, so a read at offset 6 returns only the 4 bytes left. Reads at the end or
  // far past it return 0.
  EXPECT_EQ(file.ReadAt(6, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(file.ReadAt(10, buffer, sizeof buffer), 0);
  EXPECT_EQ(file.ReadAt(uint64_t{1} << 62, buffer, sizeof buffer), 0);

  // After the move the source is closed, and the new object still reads the whole file from offset
  // 0.
  RegularFile moved = std::move(file);
  EXPECT_FALSE(file.isOpen());  // NOLINT(bugprone-use-after-move): moved-from is closed
  EXPECT_EQ(ReadAll(moved), "0123456789");

  std::filesystem::create_directory(PathOf("folder"));
  // Refused: empty, missing, a folder, a device, and the good file's path with a NUL and more
  // after it.
  for (const std::string& refused : {std::string(), PathOf("missing"), PathOf("folder"),
                                     std::string("/dev/null"), path + std::string("\0x", 2)}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(RegularFile(refused).isOpen());
  }
}

TEST_F(FileAccessTest, AFifoIsNoRegularFileAndOpeningItDoesNotWait) {
  SKIP_WITHOUT(Fifos);
  ASSERT_TRUE(Testing::MakeFifo(PathOf("fifo")));
  // Opening a FIFO that has no writer could block, so a hang here rather than a failure would show
  // that the open waited.
  EXPECT_FALSE(RegularFile(PathOf("fifo")).isOpen());
}

struct PresenceCase {
  std::string name;
  std::string path;
  bool present;
  bool regular;
};

void ExpectPresence(const std::vector<PresenceCase>& cases) {
  for (const PresenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsFilePresent(c.path), c.present);
    EXPECT_EQ(IsRegularFile(c.path), c.regular);
  }
}

TEST_F(FileAccessTest, FilePresenceAndRegularFiles) {
  const std::string file = Write("file", "x");
  std::filesystem::create_directory(PathOf("folder"));
  // A folder counts as not present, and so does a path that goes below a file.
  ExpectPresence({
      {"a file", file, true, true},
      {"a folder", PathOf("folder"), false, false},
      {"missing", PathOf("missing"), false, false},
      {"empty", "", false, false},
      {"cut by a NUL", file + std::string("\0x", 2), false, false},
      {"below a file", file + "/x", false, false},
  });
}

TEST_F(FileAccessTest, FilePresenceAndRegularFilesFollowLinks) {
  SKIP_WITHOUT(Fifos);
  SKIP_WITHOUT(SymbolicLinks);
  const std::string file = Write("file", "x");
  std::filesystem::create_directory(PathOf("folder"));
  ASSERT_TRUE(Testing::MakeFifo(PathOf("fifo")));
  ASSERT_TRUE(Testing::MakeSymlink(file, PathOf("to-file")));
  ASSERT_TRUE(Testing::MakeSymlink(PathOf("folder"), PathOf("to-folder")));
  ASSERT_TRUE(Testing::MakeSymlink(PathOf("gone"), PathOf("dangling")));
  // Links are followed: a link counts as present and regular only when it points at a regular
  // file, and a dangling link counts as absent.
  ExpectPresence({
      {"a FIFO", PathOf("fifo"), true, false},
      {"a link to a file", PathOf("to-file"), true, true},
      {"a link to a folder", PathOf("to-folder"), false, false},
      {"a dangling link", PathOf("dangling"), false, false},
  });
}

// A link at the target, to a file outside the folder: the new file takes the
// link's place, and the file it pointed to keeps its bytes.
TEST_F(FileAccessTest, ReplacingALinkReplacesTheLinkNotWhatItPointsTo) {
  std::filesystem::create_directory(PathOf("outside"));
  const std::string outside = Write("outside/kept.trec", "kept");
  const std::string target = PathOf("NA1-1.trec");
  if (!Testing::MakeFileLink(outside, target)) GTEST_SKIP() << "no link can be made here";
  ASSERT_EQ(ReadAll(RegularFile(target)), "kept");
  const ReplaceFileResult result = ReplaceFile(target, "new");
  EXPECT_EQ(result.failedStep, ReplaceStep::kNone);
  // The target now reads the new bytes while the linked-to file keeps "kept", so the link itself
  // was replaced.
  EXPECT_EQ(ReadAll(RegularFile(target)), "new");
  EXPECT_EQ(ReadAll(RegularFile(outside)), "kept");
}

// Write failures are covered through the downloader; a folder that is not
// there fails before any byte is written, and leaves nothing behind.
TEST_F(FileAccessTest, ReplacingIntoAMissingFolderFailsAtCreation) {
  const ReplaceFileResult result = ReplaceFile(PathOf("missing/NA1-1.trec"), "bytes");
  EXPECT_EQ(result.failedStep, ReplaceStep::kCreate);
  EXPECT_EQ(result.written, 0u);
  // Listed reports only regular files, so this shows that no stray file was left in the folder.
  EXPECT_EQ(Listed(folder_.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace Zorv::Platform
