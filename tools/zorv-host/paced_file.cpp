/*
 * Paces one byte range of a file to a fixed rate. Allowed grants the rate times the time since
 * construction plus one burst, and Take reads with pread only what is due beyond what was already
 * sent. When nothing is due, ScheduleWake asks the scheduler to call More once the next burst is
 * earned. The wake-up holds only a weak pointer, and wakePending_ keeps a single one in flight.
 */
#include "zorv-host/paced_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace Zorv::Host {

using SteadyTime = std::chrono::steady_clock::time_point;

std::shared_ptr<PacedFile> PacedFile::Make(int fd, uint64_t offset, uint64_t length,
                                           uint64_t bytesPerSecond, Scheduler schedule) {
  // Always handed out through shared_ptr, since ScheduleWake needs weak_from_this; the constructor
  // is private so no instance lives outside one.
  return std::shared_ptr<PacedFile>(
      new PacedFile(fd, offset, length, bytesPerSecond, std::move(schedule)));
}

// rate_ is raised to 1 so the divisions in ScheduleWake never divide by zero; burst_ is a
// twentieth of it, e.g. 24576 bytes a second gives a burst of 1228.
PacedFile::PacedFile(int fd, uint64_t offset, uint64_t length, uint64_t bytesPerSecond,
                     Scheduler schedule)
    : fd_(fd),
      offset_(offset),
      length_(length),
      rate_(std::max<uint64_t>(bytesPerSecond, 1)),
      burst_(std::max<uint64_t>(rate_ / 20, 1)),
      schedule_(std::move(schedule)) {}

PacedFile::~PacedFile() {
  if (fd_ >= 0) ::close(fd_);
}

uint64_t PacedFile::Allowed(SteadyTime now) const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count();
  // 128 bits: a rate of 2^30 bytes a second times 2^34 ns would overflow 64.
  const auto earned = static_cast<unsigned __int128>(rate_) *
                      static_cast<unsigned __int128>(std::max<int64_t>(elapsed, 0)) /
                      1'000'000'000u;
  // The added burst lets the first chunk go at once: at elapsed 0 with rate 24576, 1228 bytes are
  // allowed.
  const unsigned __int128 allowed = earned + burst_;
  return allowed >= length_ ? length_ : static_cast<uint64_t>(allowed);
}

void PacedFile::ScheduleWake(SteadyTime now) {
  if (wakePending_ || !schedule_) return;
  wakePending_ = true;
  // When the next burst's worth (or the rest) is due.
  const uint64_t target = sent_ + std::min(burst_, length_ - sent_);
  // Inverts Allowed: the target is reached once rate*t covers target minus burst; e.g. sent 1228
  // at rate 24576 gives earned 1228, due about 50 ms after start, plus 1 ns so the wake lands
  // after the bytes are due.
  const uint64_t earned = target > burst_ ? target - burst_ : 0;
  const auto due =
      start_ + std::chrono::nanoseconds(static_cast<int64_t>(
                   static_cast<unsigned __int128>(earned) * 1'000'000'000u / rate_ + 1));
  // A due time already past still gets a 1 ms delay.
  const auto delay = std::max<std::chrono::nanoseconds>(due - now, std::chrono::milliseconds(1));
  schedule_(delay, [weak = weak_from_this()] {
    const std::shared_ptr<PacedFile> self = weak.lock();
    if (!self) return;
    // Cleared before More so that the next ScheduleWake is not held back by this finished one.
    self->wakePending_ = false;
    self->More();
  });
}

size_t PacedFile::Take(char* out, size_t room) {
  if (Ended()) return 0;
  const SteadyTime now = std::chrono::steady_clock::now();
  const uint64_t due = Allowed(now) - sent_;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(room, due));
  if (want == 0) {
    ScheduleWake(now);
    return 0;
  }
  ssize_t got;
  do {
    // pread at the absolute offset leaves the descriptor's file position untouched; EINTR is
    // retried.
    got = ::pread(fd_, out, want, static_cast<off_t>(offset_ + sent_));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    // The file gave fewer bytes than the answer announced: the client must
    // see a cut body, not a short one taken for whole.
    failed_ = true;
    Drop();
    return 0;
  }
  sent_ += static_cast<uint64_t>(got);
  return static_cast<size_t>(got);
}

}  // namespace Zorv::Host
