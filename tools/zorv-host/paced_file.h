// PacedFile: a byte range of an open file, sent as a streamed answer at most
// `bytesPerSecond` bytes a second: the simulated server's slow file route, so
// that a download can be watched as it moves. The host thread never waits for
// it: when no byte is due yet, Take answers 0 (the server suspends the
// connection) and a wake-up scheduled for when the next bytes are due resumes
// it.
//
//   auto source = PacedFile::Make(fd, 0, size, 24 * 1024, [&host](auto delay, auto work) {
//     host.ScheduleHostWork("paced file", std::move(work), delay.count() / 1e9);
//   });
//   answer.kind = FrontAnswer::Kind::Events;  // the server's streamed answer
//   answer.stream = source;
//
// Promises:
// - By t seconds after Make, at most Burst() + bytesPerSecond * t bytes were
//   handed out, never more than the range; the bytes are the file's, in order.
// - Length() is the range's length (the answer's Content-Length); Ended once
//   all of it was handed out, or once the file failed to give its bytes
//   (shorter than it was, a read error): the connection is dropped then, so
//   the client sees a body cut short.
// - At most one wake-up is pending at a time, and it holds the source weakly:
//   a connection that goes ends the wake-ups. A client that stops reading
//   asks for nothing, so nothing is scheduled; the server's idle timeout
//   closes its connection.
// - Owns the descriptor and closes it when it goes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "zorv-host/front_request.h"

namespace Zorv::Host {

class PacedFile final : public StreamSource, public std::enable_shared_from_this<PacedFile> {
 public:
  // Runs `work` once on the host thread `delay` from now.
  using Scheduler = std::function<void(std::chrono::nanoseconds delay, std::function<void()> work)>;

  // REQUIRES: fd open for reading, bytesPerSecond > 0.
  static std::shared_ptr<PacedFile> Make(int fd, uint64_t offset, uint64_t length,
                                         uint64_t bytesPerSecond, Scheduler schedule);
  ~PacedFile() override;
  PacedFile(const PacedFile&) = delete;
  PacedFile& operator=(const PacedFile&) = delete;

  size_t Take(char* out, size_t room) override;
  bool Ended() const override { return failed_ || sent_ == length_; }
  std::optional<uint64_t> Length() const override { return length_; }

  // What may go at once: a twentieth of a second's worth (at least a byte).
  uint64_t Burst() const { return burst_; }
  uint64_t Sent() const { return sent_; }
  bool Failed() const { return failed_; }

 private:
  PacedFile(int fd, uint64_t offset, uint64_t length, uint64_t bytesPerSecond, Scheduler schedule);
  // Bytes allowed out by `now`, counted from the start.
  uint64_t Allowed(std::chrono::steady_clock::time_point now) const;
  void ScheduleWake(std::chrono::steady_clock::time_point now);

  int fd_;
  uint64_t offset_;
  uint64_t length_;
  uint64_t rate_;
  uint64_t burst_;
  Scheduler schedule_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  uint64_t sent_ = 0;
  bool failed_ = false;
  bool wakePending_ = false;
};

}  // namespace Zorv::Host
