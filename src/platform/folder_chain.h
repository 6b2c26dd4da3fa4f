// CreateFolderChain: the walk under CreateDirectories on every system.
//
// Each prefix of `path` that ends before a separator ("/" or "\"), and the
// whole path, is handed to `createOne` in turn, shortest first, when it is not
// a directory yet; every separator is written as "/", and the root ("/") and
// repeated separators are passed over. Whether each creation worked is not
// asked: the answer is whether the whole path is a directory at the end.
// The caller has checked that the path can be named on its system.
#pragma once

#include <string>

namespace Zorv::Platform {

bool CreateFolderChain(const std::string& path, void (*createOne)(const std::string& folder));

}  // namespace Zorv::Platform
