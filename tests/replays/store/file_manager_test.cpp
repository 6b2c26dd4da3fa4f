/*
 * Tests FileManager on three levels: parsing a trec file name into platform and game id, listing
 * the replay files in a folder, and a scan that reads each listed file's metadata into a
 * MetadataStore. The fixture builds one FileManager over the store of MetadataStoreTest and a
 * temporary folder. Each test writes trec images, calls SetFolder, then ListTrecFiles or ScanAll.
 * It then checks the entries, the logged lines drained by TakeLines, the store's records and the
 * publications. A folder is always set before listing or scanning.
 */
#include "replays/store/file_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/module/api_registry.h"
#include "replays/api/replays_api_registration.h"
#include "replays/store/metadata_store_fixture.h"
#include "support/system_fixtures.h"
#include "support/temp_folder.h"
#include "trec/trec_writer.h"

namespace Zorv::Client::Replays {
namespace {

using namespace StoreTesting;
using Testing::TempFolder;

// (platform id, game id) of a name; (path, game id) of a listed file.
using Parsed = std::pair<std::string, uint64_t>;

// Every ScanAll logs this line first, ahead of any per-file lines.
const std::string kScanning = General("FileManager: scanning for trec files");

// Expected for names that do not have the platform-dash-digits-.trec shape.
std::string ExtractWarning(const std::string& name) {
  return Warning("FileManager: failed to extract platform and gameId from trec '" + name + "'");
}
// Expected for names of the right shape whose id is zero or does not fit below the uint64 maximum.
std::string InvalidIdWarning(const std::string& name) {
  return Warning("FileManager: ignoring trec with invalid game ID '" + name + "'");
}

// A readable replay with the given version; the other metadata fields are fixed and the body is
// 1024 bytes.
TrecImage Replay(const std::string& version) {
  TrecImage image;
  image.metadata = MetadataJson({1800000, version, 30, 15});
  image.bodySize = 1024;
  return image;
}

// Wraps ApplyDefect so a file in a scan table can hold it as its spoil step.
std::function<void(TrecImage&)> Defect(TrecDefect defect) {
  return [defect](TrecImage& image) { ApplyDefect(image, defect); };
}

// A FileManager over a real MetadataStore (the store fixture's fakes and
// clocks) and a temporary replay folder.
class FileManagerTest : public MetadataStoreTest {
 protected:
  // Registers the replays API types under "PexReplays" on the registry the manager was given.
  FileManagerTest() { RegisterReplaysApiTypes(registry.types(), "PexReplays"); }

  std::string PathOf(const std::string& name) const { return folder.path() + "/" + name; }

  // A failed write is a non-fatal expectation carrying the writer's error; the returned path feeds
  // the expected log lines.
  std::string Write(const std::string& name, const TrecImage& image) {
    const std::string path = PathOf(name);
    std::string error;
    EXPECT_TRUE(WriteTrecFile(path, image, &error)) << error;
    return path;
  }

  // The listing as (path, game id) pairs in path order; the folder's order is the platform's.
  std::vector<Parsed> SortedEntries() const {
    // Sorting makes the comparison independent of the order the platform lists the folder in.
    std::vector<Parsed> listed;
    for (const TrecFileEntry& entry : files.entries())
      listed.emplace_back(entry.path, entry.gameId);
    std::sort(listed.begin(), listed.end());
    return listed;
  }

  // Takes its argument by value, so the caller's vector is left as it was.
  static std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // `registry` and `folder` are declared before `files`, so both exist when `files` is constructed
  // from them; the empty owner of the store pointer means no deleter runs on `store`.
  ApiRegistry registry;
  TempFolder folder{"file_manager"};
  // The fixture owns the store; the manager shares it without owning it.
  FileManager files{registry, std::shared_ptr<MetadataStore>(std::shared_ptr<void>(), &store)};
};

TEST_F(FileManagerTest, ParseTrecFileNameTakesPlatformAndGameIdOrNamesTheFault) {
  // An empty `parsed` means the name is rejected; `warning` builds the one expected line from the
  // name.
  struct Case {
    std::string name;
    std::optional<Parsed> parsed;
    std::function<std::string(const std::string&)> warning;  // null: no line
  };
  // Twenty-one digits is more than any uint64 holds. Across the cases, the extension is matched in
  // any case and leading zeros count (0042 gives 42). The platform may hold spaces, dots,
  // underscores and UTF-8. The uint64 maximum is rejected while one below it is accepted. A sign,
  // a space, a second dash, a missing platform or digits, or anything after ".trec" is rejected.
  const std::string kDigits21 = "123456789012345678901";
  // clang-format off
  const Case cases[] = {
      {"PLAT1-4012345678.trec", Parsed{"PLAT1", 4012345678u}, nullptr},
      {"PLAT1-4012345678.TREC", Parsed{"PLAT1", 4012345678u}, nullptr},
      {"PLAT1-4012345678.Trec", Parsed{"PLAT1", 4012345678u}, nullptr},
      {"na 1.x_\xC3\xA9-0042.trec", Parsed{"na 1.x_\xC3\xA9", 42u}, nullptr},
      {"PLAT1-18446744073709551614.trec", Parsed{"PLAT1", 18446744073709551614u}, nullptr},
      {"PLAT1-0.trec", std::nullopt, InvalidIdWarning},
      {"PLAT1-000.trec", std::nullopt, InvalidIdWarning},
      {"PLAT1-18446744073709551615.trec", std::nullopt, InvalidIdWarning},
      {"PLAT1-18446744073709551616.trec", std::nullopt, InvalidIdWarning},
      {"PLAT1-" + kDigits21 + ".trec", std::nullopt, InvalidIdWarning},
      {"PLAT1-12a.trec", std::nullopt, ExtractWarning},
      {"-123.trec", std::nullopt, ExtractWarning},
      {"PLAT1-123.trec.bak", std::nullopt, ExtractWarning},
      {"A-B-123.trec", std::nullopt, ExtractWarning},
      {"PLAT1-.trec", std::nullopt, ExtractWarning},
      {"", std::nullopt, ExtractWarning},
      {"PLAT1-+12.trec", std::nullopt, ExtractWarning},
      {"PLAT1- 12.trec", std::nullopt, ExtractWarning},
      {"PLAT1-12.tre", std::nullopt, ExtractWarning},
      {"PLAT1-12trec", std::nullopt, ExtractWarning},
      {"PLAT1-12.trec\n", std::nullopt, ExtractWarning},
      {"PLAT1-12.trec ", std::nullopt, ExtractWarning},
      {"PLAT112.trec", std::nullopt, ExtractWarning},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE("name '" + c.name + "'");
    // TakeLines drains the log, so each case sees only the line its own parse produced.
    EXPECT_EQ(FileManager::ParseTrecFileName(c.name), c.parsed);
    const std::vector<std::string> expected =
        c.warning ? std::vector<std::string>{c.warning(c.name)} : std::vector<std::string>{};
    EXPECT_EQ(TakeLines(), expected);
  }
}

// Only regular files directly in the folder whose path ends in ".trec" are
// listed. A symbolic link to a replay file counts as the file (its path is the
// link's); a link to anything else, or to nothing, does not.
TEST_F(FileManagerTest, ListTrecFilesListsReplayFilesDirectlyInTheFolder) {
  // The folder below mixes FIFOs and symbolic links, so the test needs both.
  SKIP_WITHOUT(Fifos);
  SKIP_WITHOUT(SymbolicLinks);
  // The link target sits outside the folder; the entry must carry the link's path, not this one.
  TempFolder elsewhere("file_manager_elsewhere");
  const std::string target = elsewhere.path() + "/kept-elsewhere.trec";
  ASSERT_TRUE(WriteTrecFile(target, Replay("14.3.1.200")));
  // A directory with a replay name must not be listed.
  ASSERT_TRUE(std::filesystem::create_directory(PathOf("NA1-9.trec")));
  ASSERT_TRUE(std::filesystem::create_directory(PathOf("sub")));

  const std::string plain = Write("NA1-1.trec", Replay("14.3.1.200"));
  // Files in a subfolder are not listed, since listing is not recursive.
  Write("sub/NA1-2.trec", Replay("14.3.1.200"));
  // ParseTrecFileName accepts ".TREC", yet this file is neither listed nor warned about, because
  // listing keeps only paths ending in lowercase ".trec".
  Write("X-3.TREC", Replay("14.3.1.200"));
  // Skipped without a warning, like the uppercase name.
  Write("NA1-4.trec.bak", Replay("14.3.1.200"));
  // Listed paths that fail to parse give a warning and no entry.
  Write("bad-name.trec", Replay("14.3.1.200"));
  Write("NA1-0.trec", Replay("14.3.1.200"));
  // Neither a FIFO nor a link to a directory or to nothing is a regular file, so none of the three
  // is listed.
  ASSERT_TRUE(Testing::MakeFifo(PathOf("NA1-5.trec")));
  ASSERT_TRUE(Testing::MakeSymlink(target, PathOf("NA1-6.trec")));
  ASSERT_TRUE(Testing::MakeSymlink(folder.path() + "/gone", PathOf("NA1-7.trec")));
  ASSERT_TRUE(Testing::MakeSymlink(PathOf("sub"), PathOf("NA1-8.trec")));

  files.SetFolder(folder.path());
  files.ListTrecFiles();
  EXPECT_EQ(SortedEntries(), (std::vector<Parsed>{{plain, 1}, {PathOf("NA1-6.trec"), 6}}));
  EXPECT_EQ(Sorted(TakeLines()),
            Sorted({ExtractWarning("bad-name.trec"), InvalidIdWarning("NA1-0.trec")}));
  // Listing alone does not mark the manager as scanned; only ScanAll does.
  EXPECT_FALSE(files.scannedOnce());

  // A folder given with a trailing separator lists the same paths.
  files.SetFolder(folder.path() + "/");
  // The second listing replaces the first rather than adding to it, or the entries would be
  // doubled.
  files.ListTrecFiles();
  EXPECT_EQ(SortedEntries(), (std::vector<Parsed>{{plain, 1}, {PathOf("NA1-6.trec"), 6}}));
}

// Every folder that cannot be listed gives an empty listing, drops the one
// before, and logs nothing past the scanning line.
TEST_F(FileManagerTest, ScanOfAFolderWithoutReplaysListsNothing) {
  // The first listing of each case finds this file, giving the one entry the case's scan must
  // drop.
  const std::string listed = Write("NA1-1.trec", Replay("14.3.1.200"));
  TempFolder empty("file_manager_empty");
  struct Case {
    std::string name, folder;
  };
  std::vector<Case> cases = {
      {"unset", ""},
      {"missing", folder.path() + "/missing"},
      {"empty", empty.path()},
      {"a replay file", listed},
  };
  // The dangling-link case is added only where the system has symbolic links.
  if (Testing::SystemHas(Testing::SystemObject::SymbolicLinks)) {
    ASSERT_TRUE(Testing::MakeSymlink(folder.path() + "/gone", PathOf("dangling")));
    cases.push_back({"a dangling link", PathOf("dangling")});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager per case starts with `scannedOnce` false, so each scan is shown to set it.
    FileManager fresh(registry, std::shared_ptr<MetadataStore>(std::shared_ptr<void>(), &store));
    fresh.SetFolder(folder.path());
    fresh.ListTrecFiles();
    // A non-empty listing beforehand makes the empty result below prove it was dropped.
    ASSERT_EQ(fresh.entries().size(), 1u);
    // Discards the listing's lines so only the scan's lines are compared.
    TakeLines();

    fresh.SetFolder(c.folder);
    fresh.ScanAll();
    EXPECT_TRUE(fresh.entries().empty());
    EXPECT_TRUE(fresh.scannedOnce());
    EXPECT_EQ(TakeLines(), std::vector<std::string>{kScanning});
  }
  // No folder yielded a file to read, so the store and publications stay empty.
  EXPECT_TRUE(store.records().empty());
  EXPECT_TRUE(publications.empty());
}

// Good files become watchable records; each broken one gives the reader's
// WARN and the manager's, and leaves the store as it was; the scan goes on.
TEST_F(FileManagerTest, ScanAllReadsEveryReplayIntoTheStoreAndSkipsBrokenOnes) {
  // One replay file per game id; `spoil` damages the image before it is written.
  struct File {
    uint64_t gameId;
    std::function<void(TrecImage&)> spoil;  // null for a good file
    std::string readerWarning;  // the first WARN, '%s' for the path; empty for a good file
  };
  // Games 10 and 11 are good; 20 to 24 each carry one defect.
  const File fileList[] = {
      {10, nullptr, ""},
      {11, nullptr, ""},
      {20, Defect(TrecDefect::BadMagic), "FileManager: saw that file '%s' is not a valid trec"},
      {21, Defect(TrecDefect::Truncated), "FileManager: could not read metadata from trec '%s'"},
      {22, Defect(TrecDefect::NonJson),
       "FileManager: failed to deserialize replay metadata from trec: '%s'"},
      {23, Defect(TrecDefect::OversizeLength),
       "FileManager: ignoring trec '%s' with very large metadata (1048577 bytes)"},
      // Read, but empty: the parser's line, where a failed read has the reader's alone.
      {24, [](TrecImage& image) { image.metadata.clear(); },
       "FileManager: saw empty replay metadata in trec: '%s'"},
  };
  // Expected lines are kept per game and assembled later in the manager's listing order, which
  // follows the folder.
  std::map<uint64_t, std::vector<std::string>> linesOfGame;
  for (const File& file : fileList) {
    const std::string id = std::to_string(file.gameId);
    const std::string version = "14.3." + id + ".200";
    TrecImage image = Replay(version);
    if (file.spoil) file.spoil(image);
    const std::string path = Write("NA1-" + id + ".trec", image);
    if (!file.spoil) {
      // A good file gives four detail lines: the read, the caching, and the store's two updates.
      linesOfGame[file.gameId] = {
          Detail("FileManager: reading metadata from trec game '" + id + "' at path '" + path +
                 "' succeeded"),
          Detail("FileManager: caching metadata for Replay gameId '" + id + "', gameVersion '" +
                 version + "', trecPath '" + path + "'"),
          Detail("MetadataStore: update Replay '" + id + "', state->Download"),
          Detail("MetadataStore: update Replay '" + id + "', trecPath->" + path),
      };
    } else {
      std::string reader = file.readerWarning;
      // Puts the file's path in place of the single '%s' of the reader's line.
      reader.replace(reader.find("%s"), 2, path);
      linesOfGame[file.gameId] = {
          Warning(reader),
          Warning("FileManager: reading metadata from trec for game '" + id + "' at path '" + path +
                  "' failed"),
      };
    }
  }
  // Not a file to read, where the system has FIFOs.
  if (Testing::SystemHas(Testing::SystemObject::Fifos)) {
    // Neither the FIFO (30) nor the directory (31) is listed, so they add no lines, entries or
    // records.
    ASSERT_TRUE(Testing::MakeFifo(PathOf("NA1-30.trec")));
  }
  ASSERT_TRUE(std::filesystem::create_directory(PathOf("NA1-31.trec")));
  // A game already known keeps its record when its file turns out broken.
  store.GetOrCreateRecord(22).metadata.state = S::found;
  // Drops the lines from creating that record.
  TakeLines();

  files.SetFolder(folder.path());
  files.ScanAll();

  EXPECT_TRUE(files.scannedOnce());
  std::vector<std::string> expected{kScanning};
  for (const TrecFileEntry& entry : files.entries()) {
    const auto& lines = linesOfGame.at(entry.gameId);
    expected.insert(expected.end(), lines.begin(), lines.end());
  }
  // All seven written files are listed, broken ones included; only their reads fail.
  EXPECT_EQ(files.entries().size(), std::size(fileList));
  EXPECT_EQ(TakeLines(), expected);

  for (uint64_t gameId : {10u, 11u}) {
    const ReplayRecord* record = store.FindRecord(gameId);
    ASSERT_NE(record, nullptr) << gameId;
    EXPECT_EQ(record->metadata.state, S::watch);
    EXPECT_EQ(record->trecPath, PathOf("NA1-" + std::to_string(gameId) + ".trec"));
    EXPECT_EQ(record->gameVersion, "14.3." + std::to_string(gameId) + ".200");
  }
  std::vector<Publication> published = TakePublications();
  // Publications follow the folder's order, so they are sorted by game id before comparing.
  std::sort(published.begin(), published.end(),
            [](const auto& a, const auto& b) { return a.metadata.gameId < b.metadata.gameId; });
  EXPECT_EQ(published,
            (std::vector<Publication>{Published(S::watch, 10), Published(S::watch, 11)}));
  // Broken files, the FIFO and the directory create no record.
  for (uint64_t gameId : {20u, 21u, 23u, 24u, 30u, 31u})
    EXPECT_EQ(store.FindRecord(gameId), nullptr);
  const ReplayRecord* kept = store.FindRecord(22);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->metadata.state, S::found);
  // The broken file of game 22 did not give it a path.
  EXPECT_TRUE(kept->trecPath.empty());
}

TEST_F(FileManagerTest, OfTwoFilesWithOneGameIdTheLaterListedGivesThePath) {
  Write("NA1-40.trec", Replay("14.3.1.1"));
  Write("EUW1-40.trec", Replay("14.3.2.2"));
  files.SetFolder(folder.path());
  files.ScanAll();

  ASSERT_EQ(files.entries().size(), 2u);
  const std::string& later = files.entries().back().path;
  // Which file comes later depends on the folder's order, so the expected version is derived from
  // the path found last.
  const std::string laterVersion = later == PathOf("NA1-40.trec") ? "14.3.1.1" : "14.3.2.2";
  const std::vector<std::string> lines = TakeLines();
  // Both files are read successfully; only the record's final values show which one won.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("succeeded") != std::string::npos;
                          }),
            2);
  const ReplayRecord* record = store.FindRecord(40);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->trecPath, later);
  EXPECT_EQ(record->gameVersion, laterVersion);
  EXPECT_EQ(record->metadata.state, S::watch);
  // Two successful reads of one game give a single publication.
  EXPECT_EQ(TakePublications(), std::vector<Publication>{Published(S::watch, 40)});
}

}  // namespace
}  // namespace Zorv::Client::Replays
