#include "platform/file_system.h"

#include <sys/stat.h>

#include "platform/folder_chain.h"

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
  return CreateFolderChain(path, [](const std::string& folder) { ::mkdir(folder.c_str(), 0777); });
}

}  // namespace Zorv::Platform
