// ReadSmallFile: the whole content of a small configuration file, read
// without ever waiting and without growing beyond a cap.
//
//   std::optional<std::string> text = ReadSmallFile(path, 64 * 1024);
//   if (!text) { ... }  // missing, not a regular file, too large or unreadable
//
// Only a regular file is read: opening never waits (a FIFO without a writer
// would block the caller until one appears), and a device, a FIFO or a
// directory, or a link to one, is refused as unreadable. A file larger than
// `maxBytes` is refused unread, and one that grows past it while being read
// is refused too, so the memory taken is bounded by the cap.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace Zorv::Platform {

std::optional<std::string> ReadSmallFile(const std::string& path, size_t maxBytes);

}  // namespace Zorv::Platform
