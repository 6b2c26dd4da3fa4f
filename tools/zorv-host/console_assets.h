// The console page's files, compiled into the program (console/ of the
// sources, embedded at build time by console/embed.cmake): nothing is read
// from disk or fetched at run time.
//
//   if (const ConsoleAsset* asset = FindConsoleAsset(request.path)) ... asset->bytes ...
#pragma once

#include <span>
#include <string_view>

namespace Zorv::Host {

struct ConsoleAsset {
  std::string_view path;  // where the front serves it
  std::string_view contentType;
  std::string_view bytes;
};

// The page ("/"), its script, style and icon; null for any other path.
const ConsoleAsset* FindConsoleAsset(std::string_view path);
std::span<const ConsoleAsset> ConsoleAssets();

}  // namespace Zorv::Host
