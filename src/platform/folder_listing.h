// ListRegularFiles: the regular files directly inside one folder, by name.
//
//   ListRegularFiles(folder,
//                    [](std::string_view name) { return name.ends_with(".trec"); },
//                    [&](std::string_view name) { found.emplace_back(name); });
//
// Only regular files are handed out: folders, devices, FIFOs and sockets never
// are, and the listing does not descend into subfolders. Where links are an
// ordinary part of the file system (POSIX) a symbolic link counts as what it
// points to, so a link to a regular file is listed under the link's own name
// and a dangling one is not; on Windows a reparse point is never listed.
// Names are UTF-8 and are handed out as the system gives them; a name that
// has no UTF-8 form is skipped. The order is the system's directory order.
//
// `wanted` sees each name first, so the kind of an entry is only examined for
// the names the caller wants. An exception from a callback ends the listing
// and leaves the call, with the folder closed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace Zorv::Platform {

// False when `folder` cannot be listed (missing, not a folder, no access, a
// NUL inside); `visit` is then never called.
bool ListRegularFiles(const std::string& folder,
                      const std::function<bool(std::string_view name)>& wanted,
                      const std::function<void(std::string_view name)>& visit);

}  // namespace Zorv::Platform
