/*
 * Serves the embedded console files by path. A function-local table pairs each served path and
 * content type with the bytes the build embeds, and both lookups read that one table.
 */
#include "zorv-host/console_assets.h"

#include <array>

namespace Zorv::Host {

// Defined in the file that console/embed.cmake writes: each file of console/
// as its bytes.
extern const std::string_view kConsoleIndexHtml;
extern const std::string_view kConsoleConsoleCss;
extern const std::string_view kConsoleConsoleJs;
extern const std::string_view kConsoleIconSvg;

namespace {

// A function-local static is initialized on its first call, so the table copies the embedded views
// when first asked for and not during this file's static initialization, whose order against the
// defining file is unspecified.
const std::array<ConsoleAsset, 4>& Assets() {
  static const std::array<ConsoleAsset, 4> assets = {{
      {"/", "text/html; charset=utf-8", kConsoleIndexHtml},
      {"/zorv-host/console/console.css", "text/css; charset=utf-8", kConsoleConsoleCss},
      {"/zorv-host/console/console.js", "text/javascript; charset=utf-8", kConsoleConsoleJs},
      {"/zorv-host/console/icon.svg", "image/svg+xml", kConsoleIconSvg},
  }};
  return assets;
}

}  // namespace

// A linear scan with an exact, case-sensitive comparison; the returned pointer points into the
// static table and so stays valid for the program's life.
const ConsoleAsset* FindConsoleAsset(std::string_view path) {
  for (const ConsoleAsset& asset : Assets())
    if (asset.path == path) return &asset;
  return nullptr;
}

std::span<const ConsoleAsset> ConsoleAssets() {
  return Assets();
}

}  // namespace Zorv::Host
