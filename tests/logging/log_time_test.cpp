#include "logging/log_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "logging/log.h"
#include "logging/log_category.h"
#include "logging/log_line.h"
#include "logging/logger_api.h"
#include "support/capture_log_target.h"
#include "support/environment.h"

namespace Zorv {
namespace {

// Central European time with its daylight-saving rule, spelled out so that no
// time-zone database is needed.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

WallClockReading gNow{};

WallClockReading FakeClock() {
  return gNow;
}

// Runs each test on the fake clock, in kZone where the process can choose its
// zone, and restores both afterwards. Tests that need no given zone compare
// with a fresh breakdown, and so run in any zone.
class LocalLogTimeTest : public testing::Test {
 protected:
  void SetUp() override { SetLogWallClock(&FakeClock); }
  void TearDown() override { SetLogWallClock(nullptr); }

  static std::string Line(const LogTime& time) {
    char line[kLogLineSize];
    FormatLine(line, sizeof line, "#D| #L| #G| #M", LogRecord{time, LogLevel::Warn, kLogGEN, "m"});
    return line;
  }
  // The time stamp of a line, broken down afresh.
  static std::string Stamp(WallClockReading reading) {
    return Line(LocalLogTimeAt(reading)).substr(0, 23);
  }

  Testing::ScopedTimeZone zone_{kZone};
};

TEST_F(LocalLogTimeTest, LinesMatchAFreshBreakdownAcrossEveryBoundary) {
  struct Boundary {
    const char* what;
    int64_t second;        // the first second after the boundary, UTC
    const char* expected;  // its line at .000 local time
  };
  const Boundary boundaries[] = {
      {"second", 1714561379, "2024-05-01T13:02:59.000|   WARN| GEN| m\n"},
      {"minute", 1714561380, "2024-05-01T13:03:00.000|   WARN| GEN| m\n"},
      {"hour", 1714561200, "2024-05-01T13:00:00.000|   WARN| GEN| m\n"},
      {"day and year", 1735686000, "2025-01-01T00:00:00.000|   WARN| GEN| m\n"},
      {"summer time starts", 1711846800, "2024-03-31T03:00:00.000|   WARN| GEN| m\n"},
      {"summer time ends", 1729990800, "2024-10-27T02:00:00.000|   WARN| GEN| m\n"},
  };
  // Readings on both sides of each boundary, in order, then the clock set back.
  const WallClockReading offsets[] = {
      {-2, 999'999'999}, {-1, 0}, {-1, 500'000'000}, {-1, 999'000'000},
      {-1, 999'999'999}, {0, 0},  {0, 999'999},      {0, 1'000'000},
      {0, 999'999'999},  {1, 0},  {-1, 998'000'000}, {0, 0}};
  for (const Boundary& b : boundaries) {
    gNow = {b.second, 0};
    if (zone_.kHeld) {
      EXPECT_EQ(Line(LocalLogTime()), b.expected) << b.what;
    }
    for (const WallClockReading& offset : offsets) {
      gNow = {b.second + offset.seconds, offset.nanoseconds};
      EXPECT_EQ(Line(LocalLogTime()), Line(LocalLogTimeAt(gNow)))
          << b.what << " at " << gNow.seconds << "." << gNow.nanoseconds;
      // Every zone of today is a whole number of minutes off UTC.
      EXPECT_EQ(LocalLogTimeAt(gNow).second, (gNow.seconds % 60 + 60) % 60)
          << b.what << " at " << gNow.seconds;
    }
  }
}

TEST_F(LocalLogTimeTest, EachThreadKeepsItsOwnSecond) {
  gNow = {1735685999, 999'000'000};
  const std::string before = Line(LocalLogTime());
  gNow = {1735686000, 0};
  std::string other;
  std::thread([&] { other = Line(LocalLogTime()); }).join();
  EXPECT_EQ(other, Line(LocalLogTimeAt(gNow)));
  EXPECT_EQ(Line(LocalLogTime()), other);
  EXPECT_EQ(before, Line(LocalLogTimeAt({1735685999, 999'000'000})));
}

TEST_F(LocalLogTimeTest, ATimeZoneChangeShowsFromTheNextSecond) {
  if (!zone_.kHeld) GTEST_SKIP() << "the process cannot choose its time zone here";
  gNow = {1714561379, 100'000'000};
  EXPECT_EQ(Line(LocalLogTime()), "2024-05-01T13:02:59.100|   WARN| GEN| m\n");
  zone_.change("UTC0");
  gNow.nanoseconds = 200'000'000;
  EXPECT_EQ(Line(LocalLogTime()), "2024-05-01T13:02:59.200|   WARN| GEN| m\n");
  gNow = {1714561380, 0};
  EXPECT_EQ(Line(LocalLogTime()), "2024-05-01T11:03:00.000|   WARN| GEN| m\n");
}

TEST_F(LocalLogTimeTest, TheLogCallAndTheApiStampWithIt) {
  const LoggerApi* api = GetLoggerApi();
  api->acquire();
  Testing::CaptureLogTarget capture("#D| #M");
  capture.attach();
  const WallClockReading last{1735685999, 999'500'000};
  const WallClockReading first{1735686000, 1'000'000};
  gNow = last;
  Log(LogLevel::Warn, kLogGEN, "last");
  gNow = first;
  Log(LogLevel::Warn, kLogGEN, "first");
  LogTime time{};
  api->localTime(&time);
  capture.detach();
  api->release();

  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0], Stamp(last) + "| last\n");
  EXPECT_EQ(capture.lines()[1], Stamp(first) + "| first\n");
  EXPECT_EQ(Line(time), Line(LocalLogTimeAt(first)));
  if (zone_.kHeld) {
    EXPECT_EQ(Stamp(first), "2025-01-01T00:00:00.001");
  }
}

}  // namespace
}  // namespace Zorv
