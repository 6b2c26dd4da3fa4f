// RegularFile: a regular file opened for reading, by its UTF-8 path.
//
//   RegularFile file(path);
//   if (!file.isOpen()) { ... }  // missing, not a regular file, no access
//   int64_t got = file.ReadAt(0, buffer, sizeof buffer);
//
// Opening never waits: a FIFO without a writer, or a device named like a file,
// is refused rather than blocking the caller, and only a file that is regular
// once open is kept open. A symbolic link is followed. The file is closed when
// the object goes away; a moved-from object is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zorv::Platform {

class RegularFile {
 public:
  RegularFile() = default;
  // A path that is empty or holds a NUL names no file and leaves the object closed.
  explicit RegularFile(const std::string& path);
  ~RegularFile();
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool isOpen() const { return handle_ != kClosed; }
  // The file's size when it was opened. REQUIRES: isOpen().
  uint64_t size() const { return size_; }

  // Reads up to `length` bytes from byte `offset` into `out` without moving
  // any shared position: the bytes read (fewer near the end), 0 at or after
  // the end, -1 on an error. Interrupted reads are retried. REQUIRES: isOpen().
  int64_t ReadAt(uint64_t offset, void* out, size_t length) const;

 private:
  void Close();

  // A file descriptor or a Windows handle, whichever the system uses.
  static constexpr intptr_t kClosed = -1;
  intptr_t handle_ = kClosed;
  uint64_t size_ = 0;
};

}  // namespace Zorv::Platform
