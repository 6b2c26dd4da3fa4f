#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Zorv::Platform {

RegularFile::RegularFile(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; for a
  // regular file, the only kind kept open, it changes nothing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  handle_ = fd;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    Close();
    return;
  }
  size_ = static_cast<uint64_t>(status.st_size);
}

void RegularFile::Close() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
  handle_ = kClosed;
  size_ = 0;
}

int64_t RegularFile::ReadAt(uint64_t offset, void* out, size_t length) const {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
  ssize_t got;
  do {
    got = ::pread(static_cast<int>(handle_), out, length, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace Zorv::Platform
