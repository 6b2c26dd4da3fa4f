/*
 * Turns zorv-host's command line into an Options value with CLI11. Most values are parsed into
 * local variables and copied into `options` only after parsing succeeds; each local is first
 * seeded from the current `options` so that `capture_default_str` shows those values in the help
 * text. The port, watch time and connection limits are bound to `options` directly. Paths are made
 * absolute, the negative flags are inverted and durations are converted back to std::chrono types
 * before ParseOptions returns.
 */
#include "zorv-host/options.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <sstream>

#include "platform/process.h"

namespace Zorv::Host {

namespace fs = std::filesystem;

// Joins the executable's folder with the build's relative plug-in path, and `lexically_normal`
// folds any `..` steps. For example, `/b/bin/zorv-host` with a relative path such as `../lib/p.so`
// gives `/b/lib/p.so`.
std::string DefaultPluginPath(const std::string& executable) {
  const fs::path folder = fs::path(executable).parent_path();
  return (folder / ZORV_HOST_PLUGIN_RELATIVE_PATH).lexically_normal().string();
}

// Splits at runs of whitespace with `operator>>`, with no quoting or escapes, so a path containing
// a blank becomes two words. An empty or all-blank command gives an empty vector.
std::vector<std::string> SplitCommand(const std::string& command) {
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Answers nullopt when the run should go on; otherwise it answers the exit code `main` returns,
// for an error or for `--help`.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  CLI::App app{
      "zorv-host: a development host for the replays plug-in. It loads the plug-in, serves "
      "its functions, the host resources, an event stream and its own routes over HTTP on "
      "127.0.0.1, simulates the game server's replay service and the game client's replay "
      "launch, and downloads over real HTTP.\n"
      "Every request needs the token printed at start-up (and written to "
      "<workspace>/zorv-host.lock), as 'Authorization: Bearer <token>' or as the password of "
      "basic authentication, unless --no-auth; only GET /zorv-host/v1/server/files/<name> "
      "(the simulated server's replay files, which the plug-in downloads without a token) is "
      "open. Routes: the plug-in's functions at their paths; GET /help; GET /events (server-sent "
      "events); GET /zorv-host/v1/log; GET /zorv-host/v1/telemetry; GET /zorv-host/v1/records "
      "(the records the plug-in announced or was called about and the replay files of its "
      "folder, each with its state and file); GET, PUT, "
      "DELETE /zorv-host/v1/server/rules[/{gameId}] (a rule is a JSON object with any of "
      "status, error, delayMs, noAnswer, url, and bytesPerSecond: the game's replay file is "
      "then served at most that fast, so a download can be watched as it moves); GET "
      "/zorv-host/v1/transfers[/{id}] (the plug-in's downloads in flight and those ended in "
      "the last 5 s, with bytes received, total and rate; each change is also an event "
      "zorv-host/transfer on /events); GET / and /zorv-host/console/* (the "
      "console page, unless --no-console; on its own port with --console-port); any other "
      "path is a host resource (GET, PUT, DELETE). SIGINT or SIGTERM stops it cleanly. It "
      "runs on Linux only, with the Linux build of the plug-in (libpex_replays.so).\n"
      "Limits: a request line and each header line at most 8 KiB (414, 431), at most 100 "
      "headers and 64 KiB of them (431), a body at most 16 MiB however it is framed (413), "
      "no Content-Encoding (415); a refused request's connection is closed without reading its "
      "body. At most one byte range per request. Each event-stream client may have 8 MiB "
      "queued and is dropped when it takes nothing for 30 s while messages wait; at most 16 "
      "such clients. A server rule's url and error at most 8 KiB each, at most 1000 rules; at "
      "most 1000 host resources set over HTTP, 64 MiB of JSON in all, paths of at most 1 KiB. "
      "A download of the plug-in fails when it receives nothing for 30 s or its body passes "
      "1 GiB (--download-stall-timeout, --max-download-bytes); a stop ends the downloads in "
      "flight.",
      "zorv-host"};
  // These locals start empty, so an option given with an empty value cannot be told apart from an
  // option that was not given.
  std::string demo;
  std::string workspace;
  std::string plugin;
  std::string gameClient;
  auto* demoOption =
      app.add_option("--demo", demo,
                     "Serve the demo workspace in this folder, creating it when it does not exist");
  auto* workspaceOption = app.add_option(
      "--workspace", workspace,
      "Serve an existing workspace as it is (an empty folder has no host resources)");
  // `excludes` rejects a command line that gives both options; the check after parsing also
  // rejects one that gives neither.
  demoOption->excludes(workspaceOption);
  app.add_option("--plugin", plugin,
                 "The plug-in library (default: libpex_replays.so of the build tree beside the "
                 "program)");
  app.add_option("--port", options.port, "TCP port on 127.0.0.1 (0 picks a free one)")
      ->check(CLI::Range(0, 65535));
  // The flags name the negative case and are inverted into `options.auth` and `options.console`
  // below.
  bool noAuth = false;
  app.add_flag("--no-auth", noAuth, "Serve without the token (any local program may call)");
  bool noConsole = false;
  auto* noConsoleFlag = app.add_flag(
      "--no-console", noConsole,
      "Serve no console page: without it, GET / is a web page that shows the plug-in's "
      "records, transfers, log and telemetry live and calls its functions; open it at "
      "http://127.0.0.1:<port>/?token=<token>, which trades the token for a session "
      "cookie (HttpOnly, SameSite=Strict) and drops it from the address");
  // Copied out only when the option appears, so `options.consolePort` keeps its prior value when
  // the option is absent, while an explicit 0 (a free port) is still passed on.
  uint16_t consolePort = 0;
  auto* consolePortOption =
      app.add_option("--console-port", consolePort,
                     "Serve the console page on this port of 127.0.0.1 instead (0 picks a free "
                     "one): that port serves the page and every route for it, with the session "
                     "cookie; --port then serves the routes only, and takes no cookie")
          ->check(CLI::Range(0, 65535));
  // A console port makes no sense without a console, so CLI11 rejects `--console-port` together
  // with `--no-console`.
  consolePortOption->excludes(noConsoleFlag);
  app.add_option("--watch-seconds", options.watchSeconds,
                 "How long a simulated replay watch lasts without --game-client")
      ->check(CLI::Range(0.0, 86400.0));
  app.add_option("--game-client", gameClient,
                 "Command started (no shell; split at blanks) to watch a replay, with the "
                 "replay's path appended; the watch ends when it exits");
  // CLI11 parses plain unsigned numbers, so each limit travels as whole seconds in a local and is
  // converted back to std::chrono::seconds after parsing.
  unsigned headerSeconds = static_cast<unsigned>(options.limits.headerTimeout.count());
  unsigned idleSeconds = static_cast<unsigned>(options.limits.idleTimeout.count());
  app.add_option("--header-timeout", headerSeconds,
                 "Seconds a connection has to send a request's headers, counted from its "
                 "opening or its previous answer; an idle kept-alive connection closes then too")
      ->check(CLI::Range(1u, 3600u))
      ->capture_default_str();
  app.add_option("--idle-timeout", idleSeconds,
                 "Seconds with nothing sent or received after which a connection is closed "
                 "(event streams excepted)")
      ->check(CLI::Range(1u, 86400u))
      ->capture_default_str();
  app.add_option("--max-connections", options.limits.maxConnections,
                 "Connections open at once; a new one beyond is closed at once")
      ->check(CLI::Range(1u, 10000u))
      ->capture_default_str();
  app.add_option("--max-connections-per-peer", options.limits.maxPerPeer,
                 "Connections open at once from one address (every local client shares "
                 "127.0.0.1)")
      ->check(CLI::Range(1u, 10000u))
      ->capture_default_str();
  // `duration_cast` truncates toward zero, so only whole seconds of the default stall timeout
  // appear in the help text.
  unsigned stallSeconds = static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::seconds>(options.transport.stallTimeout).count());
  // Held as uint64_t and capped at UINT32_MAX by the range check, so the later cast to size_t
  // keeps the value even where size_t is 32 bits.
  uint64_t maxDownloadBytes = options.transport.maxBodyBytes;
  app.add_option("--download-stall-timeout", stallSeconds,
                 "Seconds a download may receive nothing (from its start, or since its last "
                 "byte) before it fails (the replay can then be downloaded again)")
      ->check(CLI::Range(1u, 86400u))
      ->capture_default_str();
  app.add_option("--max-download-bytes", maxDownloadBytes,
                 "The largest download body taken (held in memory whole): one announced larger "
                 "is refused before it comes, one that grows larger when it does")
      ->check(CLI::Range(uint64_t{1}, uint64_t{UINT32_MAX}))
      ->capture_default_str();
  try {
    app.parse(argc, argv);
    // Thrown inside the try block so that this error takes the same printing and exit path as
    // CLI11's own parse errors.
    if (demo.empty() == workspace.empty())
      throw CLI::ValidationError("exactly one of --demo DIR and --workspace DIR is needed");
  } catch (const CLI::ParseError& error) {
    // `app.exit` prints the error, or the help text for `--help`, and answers the matching exit
    // code.
    return app.exit(error);
  }
  options.demo = !demo.empty();
  // The path is made absolute against the current directory and normalized. Normalizing `ws/.`
  // gives `/cwd/ws/` with a trailing slash, which the next step removes.
  options.workspace = fs::absolute(options.demo ? demo : workspace).lexically_normal().string();
  // The size check keeps the root path `/` whole.
  if (options.workspace.size() > 1 && options.workspace.ends_with('/'))
    options.workspace.pop_back();
  // A path given on the command line is made absolute but not normalized; the default is found
  // beside the running executable, not the current directory.
  options.plugin = plugin.empty() ? DefaultPluginPath(Platform::ExecutablePath())
                                  : fs::absolute(plugin).string();
  options.auth = !noAuth;
  options.console = !noConsole;
  if (consolePortOption->count() != 0) options.consolePort = consolePort;
  // An empty `--game-client` value yields an empty command.
  options.gameClient = SplitCommand(gameClient);
  options.limits.headerTimeout = std::chrono::seconds(headerSeconds);
  options.limits.idleTimeout = std::chrono::seconds(idleSeconds);
  options.transport.stallTimeout = std::chrono::seconds(stallSeconds);
  // Cannot lose bits, because of the UINT32_MAX cap on the option.
  options.transport.maxBodyBytes = static_cast<size_t>(maxDownloadBytes);
  return std::nullopt;
}

}  // namespace Zorv::Host
