/*
 * Sleeps and wakes on a 32-bit word through the Linux futex call, private to this process; the
 * wait sleeps only while the word still holds the expected value.
 */
#include "host/system/wait_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace Zorv::Host {

void WaitOnWord(std::atomic<uint32_t>& word, uint32_t expected,
                std::optional<std::chrono::nanoseconds> timeout) noexcept {
  timespec limit{};
  if (timeout) {
    // Negative timeouts become zero; 1'500'000'000 ns splits into 1 s and 500'000'000 ns.
    const int64_t ns = std::max<int64_t>(timeout->count(), 0);
    limit.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    limit.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  }
  // EINTR, ETIMEDOUT and EAGAIN (the word changed first) all just return.
  ::syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, expected, timeout ? &limit : nullptr, nullptr, 0);
}

void WakeOneOnWord(std::atomic<uint32_t>& word) noexcept {
  ::syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace Zorv::Host
