#include "platform/folder_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace Zorv::Platform {
namespace {

// A link is followed; a file system that does not give the type costs a stat.
bool IsRegularEntry(const dirent& entry, const std::string& path) {
  if (entry.d_type == DT_REG) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

bool ListRegularFiles(const std::string& folder,
                      const std::function<bool(std::string_view name)>& wanted,
                      const std::function<void(std::string_view name)>& visit) {
  if (folder.empty() || folder.find('\0') != std::string::npos) return false;
  // readdir rather than std::filesystem: the entry's type comes with its
  // name, and no path object is built for files that are not wanted.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return false;
  std::string path = folder;
  if (!path.ends_with('/')) path.push_back('/');
  const size_t prefixLength = path.size();
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (!wanted(name)) continue;
    path.resize(prefixLength);
    path.append(name);
    if (IsRegularEntry(*entry, path)) visit(name);
  }
  return true;
}

}  // namespace Zorv::Platform
