#include "platform/small_file.h"

#include "platform/file_system.h"
#include "platform/regular_file.h"

namespace Zorv::Platform {

std::optional<std::string> ReadSmallFile(const std::string& path, size_t maxBytes) {
  // Nothing but a regular file is opened: opening a device can have effects of
  // its own. RegularFile checks again on the open file, as the path may have
  // changed in between.
  if (!IsRegularFile(path)) return std::nullopt;
  const RegularFile file(path);
  if (!file.isOpen() || file.size() > maxBytes) return std::nullopt;
  std::string content(static_cast<size_t>(file.size()), '\0');
  size_t got = 0;
  // One byte more than the cap tells a file that grew past it.
  char probe = 0;
  for (;;) {
    char* into = got < content.size() ? content.data() + got : &probe;
    const size_t room = got < content.size() ? content.size() - got : 1;
    const int64_t n = file.ReadAt(got, into, room);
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
