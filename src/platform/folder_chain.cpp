/*
 * Builds a prefix of path with each separator written as "/", handing every prefix that ends
 * before a separator to createOne unless it is already a directory.
 */
#include "platform/folder_chain.h"

#include "platform/file_system.h"

namespace Zorv::Platform {

bool CreateFolderChain(const std::string& path, void (*createOne)(const std::string& folder)) {
  std::string prefix;
  prefix.reserve(path.size());
  for (size_t i = 0; i <= path.size(); ++i) {
    const bool end = i == path.size();
    // A "/" past the end hands over the whole path too.
    const char c = end ? '/' : path[i];
    if (c == '/' || c == '\\') {
      if (!prefix.empty() && prefix.back() != '/' && !IsDirectory(prefix)) createOne(prefix);
      if (!end) prefix.push_back('/');
    } else {
      prefix.push_back(c);
    }
  }
  return IsDirectory(prefix);
}

}  // namespace Zorv::Platform
