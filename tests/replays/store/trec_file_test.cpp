/*
 * Writes replay files with WriteTrecFile from TrecImage descriptions (magic, offset and length
 * fields, metadata block, body size, truncation point) into a temporary folder. It checks that
 * ReadMetadataText returns either the metadata text or "" with at most one warning, and that it
 * never leaves a file open. The fixture acquires the logger API and attaches a log capture around
 * each test. Helpers build one defect per image, and the file-kind tests pass missing paths,
 * folders, FIFOs and links to the same reader.
 */
#include "replays/store/trec_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "failing_allocation.h"
#include "logging/logger_api.h"
#include "support/capture_log_target.h"
#include "support/system_fixtures.h"
#include "support/temp_folder.h"
#include "trec/trec_writer.h"

namespace Zorv::Client::Replays {
namespace {

using Testing::CaptureLogTarget;

// Valid JSON metadata used by most images; its length also places the blocks in the boundary
// cases.
constexpr std::string_view kGoodJson =
    R"({"gameLength":1800000,"gameVersion":"14.3.1.200","lastGameChunkId":30,"lastKeyFrameId":15})";

// The base image: the given metadata and a 4096-byte body, with every other field left at its
// default. The helpers below each change one thing from it.
TrecImage Good(std::string metadata = std::string(kGoodJson)) {
  TrecImage image;
  image.metadata = std::move(metadata);
  image.bodySize = 4096;
  return image;
}

// A folder of replay files and the warnings that reading them logs.
class TrecFileTest : public testing::Test {
 protected:
  // The logger API is acquired before the capture attaches, and TearDown undoes both in the
  // reverse order.
  void SetUp() override {
    api_->acquire();
    capture_.attach();
  }
  void TearDown() override {
    capture_.detach();
    api_->release();
  }

  // A failed write fails the test with the writer's error text, but the path is still returned so
  // the case goes on.
  std::string Write(const std::string& name, const TrecImage& image) {
    const std::string path = folder_ + "/" + name;
    std::string error;
    EXPECT_TRUE(WriteTrecFile(path, image, &error)) << error;
    return path;
  }

  // The buffer is zeroed first, so any bytes found in it afterwards were put there by this read.
  std::string Read(const std::string& path) {
    buffer_.fill(0);
    return ReadMetadataText(path, buffer_);
  }

  // The warning expected for path: format with '%s' standing for the path.
  static std::vector<std::string> Warning(const std::string& format, const std::string& path) {
    // An empty format means no line is expected. Otherwise the single line gets the capture's
    // prefix and a newline, and only the first %s is replaced.
    if (format.empty()) return {};
    std::string line = "  WARN| DBG| " + format + "\n";
    line.replace(line.find("%s"), 2, path);
    return {line};
  }

  // Reading each path fails with the open warning and leaves no file open.
  void ExpectNeverOpened(const std::vector<std::string>& paths) {
    // Descriptors are counted once before the loop, so every path must return to the same count.
    const size_t openFiles = Testing::OpenFileCount();
    for (const std::string& path : paths) {
      SCOPED_TRACE(path);
      capture_.clear();
      EXPECT_EQ(Read(path), "");
      EXPECT_EQ(capture_.lines(), Warning("FileManager: failed to open trec: '%s'", path));
      EXPECT_EQ(Testing::OpenFileCount(), openFiles);
    }
  }

  // temp_ is declared before folder_, and members are initialized in declaration order, so
  // temp_.path() is ready when folder_ copies it.
  Testing::TempFolder temp_{"trec_file_test"};
  const std::string folder_ = temp_.path();
  std::array<char, kTrecReadBufferSize> buffer_{};
  const LoggerApi* api_ = GetLoggerApi();
  CaptureLogTarget capture_;
};

struct FileCase {
  const char* name;
  TrecImage image;
  std::optional<std::string> text;  // what is read; nullopt: the image's metadata
  std::string warning;              // "" when nothing is logged
};

TrecImage Cut(TrecImage image, uint64_t size) {
  image.truncateAt = size;
  return image;
}
TrecImage WithMagic(std::string magic) {
  TrecImage image = Good();
  image.magic = std::move(magic);
  return image;
}
// Writes a length field that differs from the metadata actually stored.
TrecImage WithLength(uint32_t length, std::string metadata = std::string(kGoodJson)) {
  TrecImage image = Good(std::move(metadata));
  image.lengthField = length;
  return image;
}
// Puts the metadata at an explicit offset, with no body unless one is asked for.
TrecImage At(uint32_t offset, std::string metadata, uint64_t bodySize = 0) {
  TrecImage image;
  image.metadata = std::move(metadata);
  image.metadataOffset = offset;
  image.bodySize = bodySize;
  return image;
}
TrecImage Defective(TrecDefect defect) {
  TrecImage image = Good();
  ApplyDefect(image, defect);
  return image;
}

// Each warning names the stage the reader failed at: the magic, the offset word, the length word,
// or the metadata block itself.
const std::string kNotTrec = "FileManager: saw that file '%s' is not a valid trec";
const std::string kNoOffset = "FileManager: could not read metadata offset from trec '%s'";
const std::string kNoSize = "FileManager: could not read metadata size from trec '%s'";
const std::string kNoBlock = "FileManager: could not read metadata from trec '%s'";

TEST_F(TrecFileTest, EachFileGivesItsTextOrItsOneWarning) {
  // A text exactly kTrecMaxMetadataLength long is read in full, while the oversize defect reports
  // 1048577 bytes, so the limit is inclusive.
  const std::string mebibyte(kTrecMaxMetadataLength, 'm');
  const std::string withNul = std::string(R"({"gameVersion":"1.2.3.4"})") + '\0' + "trailing";
  // Cut points mark the header words: 4 and 271 bytes stop before a whole offset word, while 272
  // and 275 bytes hold the offset word but not yet the length word.
  const std::vector<FileCase> cases = {
      {"empty.trec", Cut(Good(), 0), "", kNotTrec},
      {"three-bytes.trec", Cut(Good(), 3), "", kNotTrec},
      {"lower-case.trec", WithMagic("ZORv"), "", kNotTrec},
      {"first-byte.trec", WithMagic("XORV"), "", kNotTrec},
      {"bad-magic.trec", Defective(TrecDefect::BadMagic), "", kNotTrec},
      {"magic-only.trec", Cut(Good(), 4), "", kNoOffset},
      {"271-bytes.trec", Cut(Good(), 271), "", kNoOffset},
      {"272-bytes.trec", Cut(Good(), 272), "", kNoSize},
      {"275-bytes.trec", Cut(Good(), 275), "", kNoSize},
      {"oversize.trec", Defective(TrecDefect::OversizeLength), "",
       "FileManager: ignoring trec '%s' with very large metadata (1048577 bytes)"},
      {"largest-word.trec", WithLength(0xFFFFFFFF), "",
       "FileManager: ignoring trec '%s' with very large metadata (4294967295 bytes)"},
      {"one-mebibyte.trec", At(kTrecHeaderSize, mebibyte, 100), mebibyte, ""},
      {"zero-length.trec", WithLength(0), "", ""},
      {"zero-length-past-end.trec",
       [] {
         TrecImage image = WithLength(0);
         // With a zero length there is no warning, even though the offset points far past the end
         // of the file.
         image.offsetField = 0xFFFFFFF0;
         return image;
       }(),
       "", ""},
      {"truncated.trec", Defective(TrecDefect::Truncated), "", kNoBlock},
      {"block-past-end.trec",
       [] {
         TrecImage image = At(kTrecHeaderSize, std::string(kGoodJson));
         // The offset is one byte past the end of a block that would otherwise fill the file up to
         // its last byte, so the block starts beyond the file.
         image.offsetField = kTrecHeaderSize + kGoodJson.size() + 1;
         return image;
       }(),
       "", kNoBlock},
      {"one-byte-short.trec",
       Cut(At(kTrecHeaderSize, std::string(kGoodJson)), kTrecHeaderSize + kGoodJson.size() - 1), "",
       kNoBlock},
      {"ends-at-end-of-file.trec", At(kTrecHeaderSize, std::string(kGoodJson)), std::nullopt, ""},
      {"block-before-header-words.trec", At(4, std::string(kGoodJson), 1000), std::nullopt, ""},
      {"block-after-the-body.trec", At(200000, std::string(kGoodJson)), std::nullopt, ""},
      {"block-across-buffer-end.trec", At(kTrecReadBufferSize - 10, std::string(kGoodJson)),
       std::nullopt, ""},
      {"nul-inside.trec", Good(withNul), withNul, ""},
      {"not-json.trec", Defective(TrecDefect::NonJson), std::nullopt, ""},
      {"array.trec", Good("[1,2]"), std::nullopt, ""},
  };
  const size_t descriptors = Testing::OpenFileCount();
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name, c.image);
    capture_.clear();
    const std::string text = Read(path);
    const std::string& expected = c.text ? *c.text : c.image.metadata;
    // Comparing the sizes first reports a length difference even when the text holds a NUL byte.
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected);
    EXPECT_EQ(capture_.lines(), Warning(c.warning, path));
    EXPECT_EQ(Testing::OpenFileCount(), descriptors) << "the file was left open";
  }
}

TEST_F(TrecFileTest, WhatIsNotARegularFileIsNeverOpenedForReading) {
  // A directory with a .trec name, like a missing path, must fail at open.
  const std::string folder = folder_ + "/folder.trec";
  std::filesystem::create_directory(folder);
  ExpectNeverOpened({folder_ + "/missing.trec", folder});
}

// A FIFO with no writer can block an open for reading, and a link to /dev/zero leads to a device
// rather than a regular file.
TEST_F(TrecFileTest, FifosDevicesAndDanglingLinksAreNeverOpenedForReading) {
  SKIP_WITHOUT(Fifos);
  SKIP_WITHOUT(SymbolicLinks);
  const std::string fifo = folder_ + "/fifo.trec";
  ASSERT_TRUE(Testing::MakeFifo(fifo));
  const std::string device = folder_ + "/device.trec";
  ASSERT_TRUE(Testing::MakeSymlink("/dev/zero", device));
  const std::string dangling = folder_ + "/dangling.trec";
  ASSERT_TRUE(Testing::MakeSymlink(folder_ + "/nowhere", dangling));
  ExpectNeverOpened({fifo, device, dangling});
}

TEST_F(TrecFileTest, ReadsThroughTheCallersBuffer) {
  const std::string path = Write("42.trec", Good());
  EXPECT_EQ(Read(path), kGoodJson);
  // The file's first four bytes, its magic, are left in the caller's buffer, which shows the read
  // went through it.
  EXPECT_EQ(std::string(buffer_.data(), 4), "ZORV");

  // Without a buffer of the caller's the file still reads.
  EXPECT_EQ(ReadMetadataText(path, {}), kGoodJson);
  EXPECT_TRUE(capture_.lines().empty());
}

TEST_F(TrecFileTest, AnAllocationFailureIsCaughtAndLogged) {
  const std::string path = Write("large.trec", Good(std::string(kTrecMaxMetadataLength, 'm')));
  const size_t descriptors = Testing::OpenFileCount();
  std::string text = "unchanged";
  {
    Testing::FailLargeAllocations fail(kTrecMaxMetadataLength);
    text = Read(path);
  }
  EXPECT_EQ(text, "");
  EXPECT_EQ(capture_.lines(),
            Warning("FileManager: encountered unexpected exception reading trec '%s'", path));
  EXPECT_EQ(Testing::OpenFileCount(), descriptors);
}

// A link to a regular replay file is followed and read, unlike the dangling link and the device
// link above.
TEST_F(TrecFileTest, ASymlinkToAReplayFileIsRead) {
  SKIP_WITHOUT(SymbolicLinks);
  const std::string path = Write("42.trec", Good());
  const std::string link = folder_ + "/link.trec";
  ASSERT_TRUE(Testing::MakeSymlink(path, link));
  EXPECT_EQ(Read(link), kGoodJson);
}

}  // namespace
}  // namespace Zorv::Client::Replays
