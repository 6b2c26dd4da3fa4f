#include "platform/file_system.h"

#include <sys/stat.h>

namespace Zorv::Platform {

namespace {

// A path the system can take as it is: not empty and without a NUL, at which
// the system would end it, naming some other file.
bool IsWholePath(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos;
}

}  // namespace

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return IsWholePath(path) && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return IsWholePath(path) && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFilePresent(const std::string& path) {
  struct stat info {};
  return IsWholePath(path) && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool CreateDirectories(const std::string& path) {
  if (!IsWholePath(path)) return false;
  // "\" separates folders here as "/" does, so it is written as "/" on this platform.
  std::string prefix;
  prefix.reserve(path.size());
  for (size_t i = 0; i <= path.size(); ++i) {
    const bool end = i == path.size();
    const char c = end ? '/' : path[i];
    if (c == '/' || c == '\\') {
      if (!prefix.empty() && prefix.back() != '/' && !IsDirectory(prefix)) {
        ::mkdir(prefix.c_str(), 0777);
      }
      if (!end) prefix.push_back('/');
    } else {
      prefix.push_back(c);
    }
  }
  return IsDirectory(prefix);
}

}  // namespace Zorv::Platform
