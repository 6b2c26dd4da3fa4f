/*
 * Reads the wall clock and the monotonic clock, and turns 100 ns ticks since 1970 into local
 * calendar fields with milliseconds. LocalTimeNow passes SystemTime100ns straight to LocalTimeAt.
 */
#include "platform/clock.h"

#include <ctime>

namespace Zorv::Platform {

LocalTime LocalTimeNow() {
  return LocalTimeAt(SystemTime100ns());
}

LocalTime LocalTimeAt(int64_t ticks) {
  constexpr int64_t kTicksPerSecond = 10000000;
  // Whole seconds rounded down, so that moments before 1970 keep a rest in [0, 1 s).
  int64_t seconds = ticks / kTicksPerSecond;
  int64_t rest = ticks % kTicksPerSecond;
  // For ticks = -5, division gives 0 s with rest -5; this step makes them -1 s and 9999995, the
  // last second before 1970.
  if (rest < 0) {
    seconds -= 1;
    rest += kTicksPerSecond;
  }
  const time_t whole = static_cast<time_t>(seconds);
  tm parts{};
  localtime_r(&whole, &parts);
  // tm counts years from 1900 and months from 0. rest / 10000 gives milliseconds from 0 to 999.
  return LocalTime{parts.tm_year + 1900,
                   parts.tm_mon + 1,
                   parts.tm_mday,
                   parts.tm_hour,
                   parts.tm_min,
                   parts.tm_sec,
                   static_cast<int32_t>(rest / 10000)};
}

int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t SystemTime100ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

}  // namespace Zorv::Platform
