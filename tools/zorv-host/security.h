// The front's guards and the lock file that tells clients where it listens.
//
// - MakeToken: 32 hexadecimal digits from getrandom.
// - AllowedHost: the Host header names this server on loopback
//   ("127.0.0.1", "localhost" or "[::1]" with the server's port), so a page
//   whose own name was re-pointed at 127.0.0.1 (DNS rebinding) is refused.
// - AllowedOrigin: no Origin header (a program, not a browser) or this
//   server's own origin; a page of any other origin is refused.
// - Authorized: "Bearer <token>", or basic authentication whose password is
//   the token; compared in constant time.
// - LockFile: <workspace>/zorv-host.lock holding {"port", "token", "pid"}
//   and, when a console is served, "consolePort" after "port"; removed by
//   Remove or the destructor. See Write for what it promises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Zorv::Host {

inline constexpr char kLockFileName[] = "zorv-host.lock";

// Throws std::system_error when the system has no randomness to give.
std::string MakeToken();
bool AllowedHost(std::string_view host, uint16_t port);
bool AllowedOrigin(std::string_view origin, uint16_t port);
bool Authorized(std::string_view authorization, std::string_view token);

class LockFile {
 public:
  LockFile() = default;
  ~LockFile() { Remove(); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Writes <workspace>/zorv-host.lock and answers ""; otherwise answers a
  // message, "<path>: <reason>", and writes nothing.
  //
  // - The workspace folder (a link to one is followed) must be writable by
  //   nobody but its owner, and that owner must be this user or root;
  //   otherwise the answer is "<workspace>: other users can write this
  //   folder; zorv-host keeps its token there, so it refuses to serve it
  //   (chmod go-w)" or "<workspace>: another user owns this folder;
  //   zorv-host keeps its token there, so it refuses to serve it".
  // - A lock file already there that names another process that still runs
  //   is refused: "<path>: zorv-host (pid <pid>) serves this workspace
  //   already". Only a regular file of at most 4 KiB is read, never through
  //   a link and never waiting; any other entry (a link, FIFO, device,
  //   folder, bigger or unreadable file) names no owner.
  // - The content goes to a new file, created exclusively under a name with
  //   a random part (never an entry that was there before, nor through a
  //   link), mode 0600 whatever the umask and owned by this user, then
  //   renamed over zorv-host.lock: a link there is replaced, not followed.
  //   On failure that file is removed.
  std::string Write(const std::string& workspace, uint16_t port, const std::string& token,
                    uint16_t consolePort = 0);
  void Remove();

 private:
  std::string path_;
};

}  // namespace Zorv::Host
