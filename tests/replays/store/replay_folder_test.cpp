/*
 * Checks CheckReplayFolder, which either accepts a folder text with its backslashes turned into
 * slashes or refuses it with a reason and an empty folder. Also checks PrintableText, which
 * escapes the bytes that cannot be shown.
 */
#include "replays/store/replay_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace Zorv::Client::Replays {
namespace {

using namespace std::string_literals;

TEST(ReplayFolderTest, KeepsAFolderWithSlashesAndRefusesWhatNamesNoPath) {
  struct Case {
    std::string text;
    std::string folder;   // when accepted
    const char* refusal;  // when refused
  };
  const Case cases[] = {
      {"/home/me/Replays", "/home/me/Replays", nullptr},
      {"C:\\Users\\me\\Replays\\", "C:/Users/me/Replays/", nullptr},
      {"/tmp\\mixed/way", "/tmp/mixed/way", nullptr},
      {"/home/\xc3\xa9t\xc3\xa9/\xf0\x9f\x8e\xae", "/home/\xc3\xa9t\xc3\xa9/\xf0\x9f\x8e\xae",
       nullptr},
      {"", "", nullptr},
      {"/tmp/file\0/x"s, "", "it holds a NUL character"},
      {"\0"s, "", "it holds a NUL character"},
      {"/tmp/\xff", "", "it is not valid UTF-8"},
      {"/tmp/\xc3", "", "it is not valid UTF-8"},              // cut sequence
      {"/tmp/\xc0\xaf", "", "it is not valid UTF-8"},          // overlong "/"
      {"/tmp/\xe0\x80\xaf", "", "it is not valid UTF-8"},      // overlong "/"
      {"/tmp/\xed\xa0\x80", "", "it is not valid UTF-8"},      // a surrogate
      {"/tmp/\xf4\x90\x80\x80", "", "it is not valid UTF-8"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    // The trace is passed through PrintableText, so NUL bytes and invalid bytes still show
    // readably in a failure message.
    SCOPED_TRACE(PrintableText(c.text));
    const ReplayFolderCheck checked = CheckReplayFolder(c.text);
    if (c.refusal == nullptr) {
      EXPECT_EQ(checked.refusal, nullptr);
      EXPECT_EQ(checked.folder, c.folder);
    } else {
      ASSERT_NE(checked.refusal, nullptr);
      EXPECT_STREQ(checked.refusal, c.refusal);
      EXPECT_EQ(checked.folder, "");
    }
  }
}

TEST(ReplayFolderTest, PrintableTextEscapesOnlyWhatCannotBeShown) {
  EXPECT_EQ(PrintableText("/tmp/\xc3\xa9t\xc3\xa9"), "/tmp/\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(PrintableText("a\0b\n\x7f"s), "a\\x00b\\x0a\\x7f");
  // Each byte of an invalid or incomplete sequence is escaped on its own, while the plain '('
  // between them is kept.
  EXPECT_EQ(PrintableText("\xff\xc3(\xe2\x82"), "\\xff\\xc3(\\xe2\\x82");
}

}  // namespace
}  // namespace Zorv::Client::Replays
