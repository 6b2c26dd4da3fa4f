/*
 * Checks the line renderer and the timestamp and category-name helpers against expected strings.
 * Render fills its buffer with a marker byte, calls FormatLine, and checks that the returned
 * length points at the terminating NUL, so every case also proves where the terminator lands.
 * Table-driven rows cover each # token, literal and unknown characters, and the single trailing
 * newline. Later tests cover the process tokens, cutting to small buffers, and comparing
 * FormatTimestamp with snprintf across odd field values.
 */
#include "logging/log_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "logging/log_category.h"
#include "logging/logger.h"
#include "platform/process.h"
#include "support/text_shape.h"

namespace Zorv {
namespace {

// The milliseconds field 4 renders as ".004", so every line built from this time also checks zero
// padding to three digits.
constexpr LogTime kTime{2024, 5, 1, 13, 2, 3, 4};

// The size defaults to the normal line buffer. Only the first length bytes are returned, so
// anything written past the terminator is not compared here.
std::string Render(const char* format, const LogRecord& record, size_t size = kLogLineSize) {
  // The 0x7f fill means a missing terminator shows up as a stray byte at out[length] rather than
  // as a lucky zero.
  std::string out(size, '\x7f');
  const size_t length = FormatLine(out.data(), size, format, record);
  // This needs length < size. Even with size 1 it holds, because FormatLine then returns 0.
  EXPECT_EQ(out[length], '\0') << format;
  return out.substr(0, length);
}

// One table row: the format, the record's level, mask and message, and the full expected text
// including its newline.
struct LineCase {
  const char* format;
  LogLevel level;
  uint64_t mask;
  const char* message;
  const char* expected;
};

TEST(FormatLine, RendersTokensAndEndsInExactlyOneNewline) {
  const LineCase cases[] = {
      {"#D| #L| #G| #M", LogLevel::Okay, kLogGEN, "scan done",
       "2024-05-01T13:02:03.004|   OKAY| GEN| scan done\n"},
      {"#D", LogLevel::Warn, 0, "", "2024-05-01T13:02:03.004\n"},
      {"#L", LogLevel::Okay, 0, "", "  OKAY\n"},
      {"#L", LogLevel::Warn, 0, "", "  WARN\n"},
      {"#L", LogLevel::Error, 0, "", " ERROR\n"},
      {"#L", LogLevel::Always, 0, "", "ALWAYS\n"},
      {"#L", static_cast<LogLevel>(7), 0, "", "   ???\n"},
      {"[#G]", LogLevel::Warn, kLogDBG | kLogXTR, "", "[DBG;XTR]\n"},
      {"[#G]", LogLevel::Warn, 0, "", "[]\n"},
      {"#G", LogLevel::Warn, 0xFF, "", "DBG;GEN;XTR;PRF;MEM;DSK;NET;TST\n"},
      {"#M", LogLevel::Warn, 0, "disk full", "disk full\n"},
      {"##M", LogLevel::Warn, 0, "x", "#M\n"},
      {"#x#", LogLevel::Warn, 0, "x", "x\n"},
      {"50%#", LogLevel::Warn, 0, "x", "50%\n"},
      {"", LogLevel::Warn, 0, "ignored", "\n"},
      {"#M", LogLevel::Warn, 0, "", "\n"},
      {"#M", LogLevel::Warn, 0, "done\n", "done\n"},
      {"#M\n", LogLevel::Warn, 0, "done", "done\n"},
      {"#M", LogLevel::Warn, 0, "two\n\n", "two\n\n"},
  };
  for (const LineCase& c : cases) {
    const LogRecord record{kTime, c.level, c.mask, c.message};
    // Streaming the format names the failing row, since all rows share one EXPECT.
    EXPECT_EQ(Render(c.format, record), c.expected) << "format \"" << c.format << "\"";
  }
  // A null format or a null message renders as empty text, which leaves just the newline.
  EXPECT_EQ(Render(nullptr, LogRecord{kTime, LogLevel::Warn, 0, "x"}), "\n");
  EXPECT_EQ(Render("#M", LogRecord{kTime, LogLevel::Warn, 0, nullptr}), "\n");
}

TEST(FormatLine, InsertsProgramNameThreadIdAndSteadySeconds) {
  ASSERT_NE(Logger::Get(), nullptr);  // the first Logger reads the program name
  EXPECT_STREQ(Logger::ProgramName(), PEX_TEST_PROGRAM_NAME);

  char thread[32];
  // The expected #T text is the thread id printed with %p, built the same way so no width or
  // prefix is assumed.
  std::snprintf(thread, sizeof thread, "%p",
                reinterpret_cast<void*>(static_cast<uintptr_t>(Platform::CurrentThreadId())));
  const LogRecord record{kTime, LogLevel::Warn, kLogDBG, "boom"};
  EXPECT_EQ(Render("#E(#T): #L| #M", record),
            std::string(PEX_TEST_PROGRAM_NAME "(") + thread + "):   WARN| boom\n");

  // #H changes from run to run, so it is only checked against a shape.
  EXPECT_TRUE(Testing::HasShape(Render("#H", record), "######.###\n")) << Render("#H", record);
}

TEST(FormatLine, CutsLongTextKeepingRoomForTheNewline) {
  const std::string longMessage(5000, 'x');
  const LogRecord record{kTime, LogLevel::Warn, 0, longMessage.c_str()};
  // 4094 characters, the newline and the terminator fill the default buffer exactly; the rest of
  // the 5000 is dropped.
  EXPECT_EQ(Render("#M", record), std::string(4094, 'x') + "\n");
  // With 8 bytes: "ab", four message characters, the newline and the NUL.
  EXPECT_EQ(Render("ab#M", record, 8), "abxxxx\n");
  // A token is cut mid-way too: 10 date characters, the newline and the NUL make 12.
  EXPECT_EQ(Render("#D", record, 12), "2024-05-01\n");

  // A cut that lands just after a newline adds none.
  const LogRecord twoLines{kTime, LogLevel::Warn, 0, "abc\nxyz"};
  // Six bytes leave four text bytes, which hold "abc\n". That text already ends the line, so
  // nothing is appended.
  EXPECT_EQ(Render("#M", twoLines, 6), "abc\n");

  // Two bytes hold only the newline and the terminator.
  EXPECT_EQ(Render("#M", record, 2), "\n");
  // One byte holds only the terminator, so even the newline is dropped.
  EXPECT_EQ(Render("#M", record, 1), "");
  // A null buffer with size 0 is accepted and yields length 0.
  EXPECT_EQ(FormatLine(nullptr, 0, "#M", record), 0u);
}

TEST(FormatTimestamp, WritesBothFormsAndCutsToTheBuffer) {
  char out[64];
  // The return value is the number of characters written: 23 for the full form.
  EXPECT_EQ(FormatTimestamp(out, sizeof out, kTime), 23u);
  EXPECT_STREQ(out, "2024-05-01T13:02:03.004");
  // The file form uses '-' in place of ':' and leaves out the milliseconds, giving 19 characters.
  EXPECT_EQ(FormatFileTimestamp(out, sizeof out, kTime), 19u);
  EXPECT_STREQ(out, "2024-05-01T13-02-03");
  // Five bytes keep four characters and the NUL. The result is the length actually written, not
  // the length that would have been needed.
  EXPECT_EQ(FormatTimestamp(out, 5, kTime), 4u);
  EXPECT_STREQ(out, "2024");
}

TEST(FormatTimestamp, WritesWhatSnprintfWritesForAnyFields) {
  // The rows include zero, negative, extreme, and wider-than-padding values. Matching snprintf
  // byte for byte pins the sign, padding and width behaviour without spelling out each expected
  // string.
  const LogTime times[] = {
      kTime,
      {0, 1, 1, 0, 0, 0, 0},
      {9999, 12, 31, 23, 59, 60, 999},
      {10000, 1, 1, 0, 0, 0, 0},
      {-1, 1, 1, 0, 0, 0, 0},
      {2024, 5, 1, 13, 2, 3, 1000},
      {2024, -5, 100, 13, 2, 3, -1},
      {INT32_MIN, INT32_MAX, 0, 0, 0, 0, INT32_MIN},
  };
  for (const LogTime& t : times) {
    // The sizes 23 and 24 sit on either side of the full 23-character stamp plus its terminator.
    for (size_t size : {1u, 2u, 5u, 11u, 23u, 24u, 64u}) {
      // Both buffers start identical, so comparing them whole also checks that nothing is written
      // after the point where snprintf stops.
      std::string ours(size, '\x7f');
      std::string theirs(size, '\x7f');
      const size_t length = FormatTimestamp(ours.data(), size, t);
      const int result =
          std::snprintf(theirs.data(), size, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month,
                        t.day, t.hour, t.minute, t.second, t.millisecond);
      EXPECT_EQ(ours, theirs) << t.year << " " << t.millisecond << ", size " << size;
      // Unlike snprintf's result, the length is capped at size - 1.
      EXPECT_EQ(length, std::min(static_cast<size_t>(result), size - 1)) << size;
    }
  }
}

TEST(LogCategoryNames, CutsToTheBuffer) {
  char out[8];
  // Eight bytes hold seven characters, so the list ends after GEN and XTR is left out.
  EXPECT_EQ(LogCategoryNames(out, sizeof out, kLogDBG | kLogGEN | kLogXTR), 7u);
  EXPECT_STREQ(out, "DBG;GEN");
  // With one byte only the empty string fits, and the length is 0.
  EXPECT_EQ(LogCategoryNames(out, 1, kLogDBG), 0u);
  EXPECT_STREQ(out, "");
}

}  // namespace
}  // namespace Zorv
