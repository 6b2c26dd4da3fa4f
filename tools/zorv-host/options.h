// Options: the command line of zorv-host, read with CLI11.
//
//   Options options;
//   if (std::optional<int> exit = ParseOptions(argc, argv, options)) return *exit;
//
// Promises: exactly one of --demo and --workspace; a port of 0 to 65535; a
// plug-in path that is absolute (the default is found beside the program).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/curl_transport.h"
#include "zorv-host/http_server.h"

namespace Zorv::Host {

inline constexpr size_t kDefaultMaxDownloadBytes = size_t{1} << 30;

struct Options {
  std::string workspace;  // absolute
  bool demo = false;      // create the demo workspace there when it does not exist
  std::string plugin;     // absolute path of the plug-in library
  uint16_t port = 0;      // 0: a free one
  bool auth = true;
  bool console = true;  // the console page at "/"
  // The console's own port (0: a free one); nothing: the console is on `port`.
  std::optional<uint16_t> consolePort;
  double watchSeconds = 30;
  // The game client's executable and its fixed arguments; empty: a timer.
  std::vector<std::string> gameClient;
  // The HTTP server's limits; the command line sets the timeouts and the
  // connection caps.
  HttpServer::Limits limits;
  // The plug-in's downloads; the command line sets the stall timeout and the
  // body cap (a whole replay is held in memory).
  CurlHttpTransport::Options transport{.stallTimeout = std::chrono::seconds(30),
                                       .maxBodyBytes = kDefaultMaxDownloadBytes};
};

// Fills `options`; answers an exit status when the program should end now
// (--help: 0, a bad command line: non-zero, with the message printed).
std::optional<int> ParseOptions(int argc, char** argv, Options& options);

// The plug-in library built beside the program: `executable`'s folder joined
// with the build tree's relative path to the library.
std::string DefaultPluginPath(const std::string& executable);

// `command` split at blanks (no shell, no quoting): the executable, then its arguments.
std::vector<std::string> SplitCommand(const std::string& command);

}  // namespace Zorv::Host
