#include "platform/clock.h"

#include <windows.h>

namespace Zorv::Platform {
namespace {

// FILETIME counts 100-ns ticks from 1601-01-01 UTC; this many lie before 1970-01-01.
constexpr int64_t kTicksFrom1601To1970 = 116444736000000000;

int64_t PerformanceFrequency() {
  LARGE_INTEGER frequency{};
  ::QueryPerformanceFrequency(&frequency);  // never fails on Windows XP and later
  return frequency.QuadPart;
}

}  // namespace

LocalTime LocalTimeNow() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return LocalTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                   now.wMinute, now.wSecond, now.wMilliseconds};
}

LocalTime LocalTimeAt(int64_t ticks) {
  const uint64_t since1601 = static_cast<uint64_t>(ticks + kTicksFrom1601To1970);
  const FILETIME moment{static_cast<DWORD>(since1601), static_cast<DWORD>(since1601 >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  // Both fail only for moments before 1601 or after 30827: the fields stay zero.
  if (!::FileTimeToSystemTime(&moment, &utc) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return LocalTime{};
  }
  return LocalTime{local.wYear,   local.wMonth,  local.wDay,         local.wHour,
                   local.wMinute, local.wSecond, local.wMilliseconds};
}

int64_t MonotonicNanoseconds() {
  static const int64_t frequency = PerformanceFrequency();
  LARGE_INTEGER counter{};
  ::QueryPerformanceCounter(&counter);
  // Whole seconds and the rest apart: counter * 1e9 would overflow after a
  // few weeks of uptime at a 10 MHz frequency.
  const int64_t seconds = counter.QuadPart / frequency;
  const int64_t rest = counter.QuadPart % frequency;
  return seconds * 1000000000 + rest * 1000000000 / frequency;
}

int64_t SystemTime100ns() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const int64_t ticks =
      static_cast<int64_t>(static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime);
  return ticks - kTicksFrom1601To1970;
}

}  // namespace Zorv::Platform
