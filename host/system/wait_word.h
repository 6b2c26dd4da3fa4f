// Sleeping on a 32-bit word until another thread changes it and wakes the
// sleeper: the one primitive under the host's hand-off signals.
//
//   while (word.load() == kSleeping) WaitOnWord(word, kSleeping, std::nullopt);
//   ...
//   word.store(kSet); WakeOneOnWord(word);
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace Zorv::Host {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a wait word is 32 bits");

// Sleeps while `word` holds `expected`, at most `timeout` (none: no limit).
// May return early (a signal, a spurious wake-up, the word changed first):
// callers look at the word again.
void WaitOnWord(std::atomic<uint32_t>& word, uint32_t expected,
                std::optional<std::chrono::nanoseconds> timeout) noexcept;

// Wakes one thread sleeping on `word`. Async-signal-safe on Linux.
void WakeOneOnWord(std::atomic<uint32_t>& word) noexcept;

}  // namespace Zorv::Host
