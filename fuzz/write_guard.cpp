/*
 * Defines, and exports under the C library's own names, the calls that change the file system, so
 * each passes through a check before it forwards to the next definition of the same name. While
 * `armed` is set, every path a call names is made absolute and its existing folders are resolved,
 * then tested against `root`. A refused call sets EACCES and does nothing, and only the first
 * refusal is kept in `stray`. Arm must run before the code under test and Disarm after it. The
 * open family is checked only when its flags write.
 */
#include "write_guard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>

namespace Zorv::Fuzz::WriteGuard {
namespace {

namespace fs = std::filesystem;

// Read without the lock on every guarded call, so unarmed calls skip path resolution and locking
// altogether.
std::atomic<bool> armed{false};
std::mutex mutex;
std::string root;   // guarded by mutex
std::string stray;  // guarded by mutex

// The folder a relative path starts from: the working folder, or the one
// open at `dirfd`.
std::string BaseOf(int dirfd) {
  // readlink writes no terminating NUL, so one byte is kept back and the text is built from the
  // returned length; any failure gives the empty text.
  char buffer[PATH_MAX];
  if (dirfd == AT_FDCWD) return ::getcwd(buffer, sizeof buffer) ? buffer : "";
  const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

// `path` made absolute and normal, with links resolved in the longest part of
// it that exists; the rest is taken as written.
std::string Resolve(int dirfd, const char* path) {
  // An empty result makes Allowed treat the argument as naming no path, so the call goes through.
  if (path == nullptr || *path == '\0') return "";
  fs::path full = path[0] == '/' ? fs::path(path) : fs::path(BaseOf(dirfd)) / path;
  full = full.lexically_normal();
  fs::path rest;
  // The walk starts at the parent, so the last component is never resolved and a call on a link
  // names the link itself. Example: for /r/a/b/f with only /r/a existing, realpath of /r/a/b
  // fails, /r/a resolves to R, and the answer is R/b/f.
  for (fs::path existing = full.parent_path();; existing = existing.parent_path()) {
    char real[PATH_MAX];
    if (::realpath(existing.c_str(), real)) {
      fs::path out = fs::path(real) / fs::path(full).lexically_relative(existing);
      return out.lexically_normal().string();
    }
    // The top has been reached, where parent_path returns the path itself; if even that cannot be
    // resolved, the normalised text is returned as written.
    if (existing == existing.parent_path()) return full.string();
  }
}

// The '/' check after the prefix keeps sibling names apart: with folder /t/r, /t/r and /t/r/x are
// inside but /t/rx is not.
bool Inside(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// True when the call may go on: unarmed, or every path it names is inside.
bool Allowed(const char* call, int dirfd1, const char* path1, int dirfd2 = AT_FDCWD,
             const char* path2 = nullptr) {
  if (!armed.load()) return true;
  // realpath, getcwd and readlink may set errno while resolving, so it is restored before the real
  // call or the refusal sets its own.
  const int saved = errno;
  const std::string first = Resolve(dirfd1, path1);
  const std::string second = path2 ? Resolve(dirfd2, path2) : std::string();
  // Resolution runs before the lock; the lock covers only reading `root` and writing `stray`.
  std::lock_guard lock(mutex);
  const bool inside =
      (first.empty() || Inside(first, root)) && (second.empty() || Inside(second, root));
  if (!inside && stray.empty())
    stray = std::string(call) + " " + first + (path2 ? " -> " + second : "");
  errno = saved;
  return inside;
}

// O_TMPFILE shares bits with O_DIRECTORY, so all of its bits must be present. Example:
// O_RDONLY|O_CREAT counts as a write, plain O_RDONLY does not.
bool Writes(int flags) {
  return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0 ||
         (flags & O_TMPFILE) == O_TMPFILE;
}

// RTLD_NEXT looks past this program in symbol lookup order, which finds the C library's definition
// rather than the one defined here.
template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

int Refuse() {
  errno = EACCES;
  return -1;
}

}  // namespace

// `root` and `stray` are set before `armed` becomes true, so a call that sees the guard armed also
// reads the new folder.
void Arm(const std::string& folder) {
  std::lock_guard lock(mutex);
  root = folder;
  stray.clear();
  armed = true;
}

// `armed` is cleared first, so new calls stop touching `stray` before it is moved out; Arm clears
// it again before its next use.
std::string Disarm() {
  armed = false;
  std::lock_guard lock(mutex);
  return std::move(stray);
}

}  // namespace Zorv::Fuzz::WriteGuard

// The calls themselves, exported from the program (fuzz/CMakeLists.txt): of
// default visibility, which the build's -fvisibility=hidden would take away.
#define PEX_GUARDED_CALL extern "C" __attribute__((visibility("default")))
using Zorv::Fuzz::WriteGuard::Allowed;
using Zorv::Fuzz::WriteGuard::Real;
using Zorv::Fuzz::WriteGuard::Refuse;
using Zorv::Fuzz::WriteGuard::Writes;

// A third argument exists only with O_CREAT or O_TMPFILE, so only then is it read, as an int
// because mode_t is promoted through the ellipsis. The real function is looked up once, on the
// first call, through a function-local static.
#define PEX_OPEN_CALL(name)                                                \
  PEX_GUARDED_CALL int name(const char* path, int flags, ...) {            \
    mode_t mode = 0;                                                       \
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {      \
      va_list arguments;                                                   \
      va_start(arguments, flags);                                          \
      mode = static_cast<mode_t>(va_arg(arguments, int));                  \
      va_end(arguments);                                                   \
    }                                                                      \
    if (Writes(flags) && !Allowed(#name, AT_FDCWD, path)) return Refuse(); \
    static const auto real = Real<int (*)(const char*, int, ...)>(#name);  \
    return real(path, flags, mode);                                        \
  }
// Same as the open form, except that a relative path is resolved from the folder open at `dirfd`.
#define PEX_OPENAT_CALL(name)                                                  \
  PEX_GUARDED_CALL int name(int dirfd, const char* path, int flags, ...) {     \
    mode_t mode = 0;                                                           \
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {          \
      va_list arguments;                                                       \
      va_start(arguments, flags);                                              \
      mode = static_cast<mode_t>(va_arg(arguments, int));                      \
      va_end(arguments);                                                       \
    }                                                                          \
    if (Writes(flags) && !Allowed(#name, dirfd, path)) return Refuse();        \
    static const auto real = Real<int (*)(int, const char*, int, ...)>(#name); \
    return real(dirfd, path, flags, mode);                                     \
  }

PEX_OPEN_CALL(open)
PEX_OPEN_CALL(open64)
PEX_OPENAT_CALL(openat)
PEX_OPENAT_CALL(openat64)

PEX_GUARDED_CALL int creat(const char* path, mode_t mode) {
  if (!Allowed("creat", AT_FDCWD, path)) return Refuse();
  static const auto real = Real<int (*)(const char*, mode_t)>("creat");
  return real(path, mode);
}

PEX_GUARDED_CALL int mkdir(const char* path, mode_t mode) {
  if (!Allowed("mkdir", AT_FDCWD, path)) return Refuse();
  static const auto real = Real<int (*)(const char*, mode_t)>("mkdir");
  return real(path, mode);
}

PEX_GUARDED_CALL int mkdirat(int dirfd, const char* path, mode_t mode) {
  if (!Allowed("mkdirat", dirfd, path)) return Refuse();
  static const auto real = Real<int (*)(int, const char*, mode_t)>("mkdirat");
  return real(dirfd, path, mode);
}

// Both names are checked, so a move into the folder from outside it is refused as well as a move
// out of it.
PEX_GUARDED_CALL int rename(const char* from, const char* to) {
  if (!Allowed("rename", AT_FDCWD, from, AT_FDCWD, to)) return Refuse();
  static const auto real = Real<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

PEX_GUARDED_CALL int renameat(int fromDir, const char* from, int toDir, const char* to) {
  if (!Allowed("renameat", fromDir, from, toDir, to)) return Refuse();
  static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  return real(fromDir, from, toDir, to);
}

PEX_GUARDED_CALL int renameat2(int fromDir, const char* from, int toDir, const char* to,
                               unsigned int flags) {
  if (!Allowed("renameat2", fromDir, from, toDir, to)) return Refuse();
  static const auto real =
      Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  return real(fromDir, from, toDir, to, flags);
}

PEX_GUARDED_CALL int unlink(const char* path) {
  if (!Allowed("unlink", AT_FDCWD, path)) return Refuse();
  static const auto real = Real<int (*)(const char*)>("unlink");
  return real(path);
}

PEX_GUARDED_CALL int unlinkat(int dirfd, const char* path, int flags) {
  if (!Allowed("unlinkat", dirfd, path)) return Refuse();
  static const auto real = Real<int (*)(int, const char*, int)>("unlinkat");
  return real(dirfd, path, flags);
}

PEX_GUARDED_CALL int rmdir(const char* path) {
  if (!Allowed("rmdir", AT_FDCWD, path)) return Refuse();
  static const auto real = Real<int (*)(const char*)>("rmdir");
  return real(path);
}

// Both names are checked: a hard link to an outside file is refused even when the link itself
// would be inside.
PEX_GUARDED_CALL int link(const char* from, const char* to) {
  if (!Allowed("link", AT_FDCWD, from, AT_FDCWD, to)) return Refuse();
  static const auto real = Real<int (*)(const char*, const char*)>("link");
  return real(from, to);
}

PEX_GUARDED_CALL int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  if (!Allowed("linkat", fromDir, from, toDir, to)) return Refuse();
  static const auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
  return real(fromDir, from, toDir, to, flags);
}

// A link's target is read from the link's own folder.
PEX_GUARDED_CALL int symlink(const char* target, const char* path) {
  // A relative target is joined to the link's folder rather than the working one. Example: path
  // /r/l with target ../x gives /r/../x, which normalises to /x and is refused.
  const std::string from = target[0] == '/'
                               ? std::string(target)
                               : (std::filesystem::path(path).parent_path() / target).string();
  if (!Allowed("symlink", AT_FDCWD, from.c_str(), AT_FDCWD, path)) return Refuse();
  static const auto real = Real<int (*)(const char*, const char*)>("symlink");
  return real(target, path);
}

// Not in the open family, so the check applies whatever the length, zero included.
PEX_GUARDED_CALL int truncate(const char* path, off_t length) {
  if (!Allowed("truncate", AT_FDCWD, path)) return Refuse();
  static const auto real = Real<int (*)(const char*, off_t)>("truncate");
  return real(path, length);
}
