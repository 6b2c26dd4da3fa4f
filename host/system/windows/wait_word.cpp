#include "host/system/wait_word.h"

#include <windows.h>

#include <algorithm>

namespace Zorv::Host {

void WaitOnWord(std::atomic<uint32_t>& word, uint32_t expected,
                std::optional<std::chrono::nanoseconds> timeout) noexcept {
  DWORD milliseconds = INFINITE;
  if (timeout) {
    // Rounded up, so that a short wait still sleeps rather than spins; capped
    // below INFINITE, which would mean no limit.
    const int64_t ns = std::max<int64_t>(timeout->count(), 0);
    const int64_t ms = std::min<int64_t>((ns + 999'999) / 1'000'000, INFINITE - 1);
    milliseconds = static_cast<DWORD>(ms);
  }
  uint32_t compare = expected;
  ::WaitOnAddress(&word, &compare, sizeof compare, milliseconds);
}

void WakeOneOnWord(std::atomic<uint32_t>& word) noexcept {
  ::WakeByAddressSingle(&word);
}

}  // namespace Zorv::Host
