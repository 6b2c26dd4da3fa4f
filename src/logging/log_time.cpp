/*
 * Reads log-line local time from a wall clock held in an atomic function pointer. LocalLogTime
 * breaks a reading down through LocalLogTimeAt only when its whole second differs from the calling
 * thread's cached one, then takes the milliseconds from that reading.
 */
#include "logging/log_time.h"

#include <atomic>
#include <limits>

#include "platform/clock.h"

namespace Zorv {
namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;

constinit std::atomic<LogWallClock> gClock{&SystemWallClock};

int32_t Milliseconds(WallClockReading reading) {
  return reading.nanoseconds / 1000000;
}

// The calendar fields of the last whole second this thread broke down.
// Trivially constructible, so reaching it needs no initialisation guard.
struct SecondCache {
  // The lowest int64, so a thread's first reading differs from it and is broken down.
  int64_t second = std::numeric_limits<int64_t>::min();
  LogTime time{};
};

constinit thread_local SecondCache tCache;

}  // namespace

WallClockReading SystemWallClock() {
  const int64_t ticks = Platform::SystemTime100ns();
  // Ticks are 100 ns: 12,345,678 ticks give second 1 and 2,345,678 × 100 = 234,567,800
  // nanoseconds.
  return WallClockReading{ticks / kTicksPerSecond,
                          static_cast<int32_t>(ticks % kTicksPerSecond * 100)};
}

void SetLogWallClock(LogWallClock clock) {
  gClock.store(clock ? clock : &SystemWallClock, std::memory_order_relaxed);
}

LogTime LocalLogTimeAt(WallClockReading reading) {
  const Platform::LocalTime t =
      Platform::LocalTimeAt(reading.seconds * kTicksPerSecond + reading.nanoseconds / 100);
  return LogTime{t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond};
}

LogTime LocalLogTime() {
  const WallClockReading now = gClock.load(std::memory_order_relaxed)();
  SecondCache& cache = tCache;
  if (now.seconds != cache.second) {
    cache.time = LocalLogTimeAt(now);
    cache.second = now.seconds;
  }
  LogTime time = cache.time;
  time.millisecond = Milliseconds(now);
  return time;
}

}  // namespace Zorv
