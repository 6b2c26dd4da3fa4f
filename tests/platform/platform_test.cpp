/*
 * Checks the clock helpers against the C library's time and each other, and the process helpers
 * for thread ids and the path of the running binary.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <thread>

#include "platform/clock.h"
#include "platform/process.h"

namespace Zorv::Platform {
namespace {

TEST(Clock, LocalTimeFieldsAreInRange) {
  const LocalTime t = LocalTimeNow();
  // Each field is checked against its calendar range. Seconds may reach 60, which allows a leap
  // second.
  EXPECT_GE(t.year, 2020);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
  EXPECT_TRUE(t.minute >= 0 && t.minute <= 59);
  EXPECT_TRUE(t.second >= 0 && t.second <= 60);
  EXPECT_TRUE(t.millisecond >= 0 && t.millisecond <= 999);
}

TEST(Clock, SystemTimeCountsHundredNanosecondTicksSinceTheEpoch) {
  const int64_t ticks = SystemTime100ns();
  const int64_t seconds = static_cast<int64_t>(time(nullptr));
  // Dividing by 10,000,000 turns 100 ns ticks into whole seconds; these must land within 2 seconds
  // of time(), so both count from the same starting point.
  EXPECT_NEAR(static_cast<double>(ticks / 10000000), static_cast<double>(seconds), 2.0);
}

TEST(Clock, MonotonicNeverGoesBack) {
  const int64_t a = MonotonicNanoseconds();
  const int64_t b = MonotonicNanoseconds();
  EXPECT_LE(a, b);
}

TEST(Process, ThreadIdsDifferBetweenThreads) {
  const uint64_t mine = CurrentThreadId();
  uint64_t other = 0;
  // Joining before the comparison makes the other thread's write to other visible here.
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(mine, other);
  EXPECT_EQ(mine, CurrentThreadId()) << "a thread keeps its id";
}

TEST(Process, ExecutablePathNamesThisTestBinary) {
  const std::string path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(std::filesystem::path(path).is_absolute()) << path;
  // The path must be absolute and contain the test binary's name.
  EXPECT_NE(path.find("platform_tests"), std::string::npos);
}

}  // namespace
}  // namespace Zorv::Platform
