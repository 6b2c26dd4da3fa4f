// File and folder tests and folder creation on UTF-8 paths. A path holding a
// NUL character, or an empty one, names nothing: it is no file, no directory,
// and is never created. POSIX links are followed; on Windows a reparse point
// answers for itself.
#pragma once

#include <string>

namespace Zorv::Platform {

// True when `path` names an existing directory (a symbolic link to one counts).
bool IsDirectory(const std::string& path);

// True when `path` names a regular file (not a folder, device, FIFO or socket).
bool IsRegularFile(const std::string& path);

// True when `path` names something that exists and is not a directory: a
// file that could be handed to a program to open. A path that cannot be
// examined (too long, no access) counts as missing.
bool IsFilePresent(const std::string& path);

// Creates `path` and every missing parent folder, one component at a time;
// both "/" and "\" separate components. Components that exist as directories
// are kept. Returns whether the whole path is a directory afterwards; callers
// that do not care may ignore it.
bool CreateDirectories(const std::string& path);

}  // namespace Zorv::Platform
