#include "platform/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Zorv::Platform {

std::optional<std::string> ReadSmallFile(const std::string& path, size_t maxBytes) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  // Nothing but a regular file is opened: opening a device can have effects of
  // its own. The check is made again on the open descriptor, as the path may
  // have changed in between.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; for a
  // regular file, the only kind read, it changes nothing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      static_cast<unsigned long long>(status.st_size) > maxBytes) {
    return std::nullopt;
  }
  std::string content(static_cast<size_t>(status.st_size), '\0');
  size_t got = 0;
  // One byte more than the cap tells a file that grew past it.
  char probe = 0;
  for (;;) {
    char* into = got < content.size() ? content.data() + got : &probe;
    const size_t room = got < content.size() ? content.size() - got : 1;
    const ssize_t n = ::read(fd, into, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (got >= content.size()) {
      if (content.size() >= maxBytes) return std::nullopt;
      content.push_back(probe);
      got = content.size();
      continue;
    }
    got += static_cast<size_t>(n);
  }
  content.resize(got);
  return content;
}

}  // namespace Zorv::Platform
