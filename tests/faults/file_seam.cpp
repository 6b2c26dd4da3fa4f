/*
 * Interposes the C library's file calls so that a test can count the ones made inside one folder
 * and make a chosen one fail. Each exported wrapper looks up the next definition once with dlsym.
 * It then asks Inside, Tracked or the stream map whether the call concerns the watched folder; if
 * so, Count logs and numbers it. When Count reports the chosen number, the wrapper returns the
 * call's failure value instead of forwarding. All wrappers share the one Seam from State, which
 * Watch, FailCall and Stop reset and read; descriptors and folder streams opened inside while
 * watching stay tracked until they are closed, across Stop and later Watch calls.
 */
#include "faults/file_seam.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <map>
#include <string_view>
#include <utility>

namespace Zorv::Testing {
namespace {

// The process's single seam state. counted is the number given to the last logged call; failAt 0
// never matches, because numbering starts at 1.
struct Seam {
  bool watching = false;
  std::string folder;
  size_t counted = 0;
  size_t failAt = 0;
  int error = 0;
  std::vector<SeamCall> calls;
  std::map<int, std::string> descriptors;  // opened inside, by name
  std::map<DIR*, std::string> streams;
};

// Never destroyed: the C library's calls may come after static destruction.
Seam& State() {
  static Seam* seam = new Seam;
  return *seam;
}

// The name of `path` inside the watched folder ("" for the folder itself), or
// nothing when the seam is not watching or the path lies elsewhere (a
// relative path, to the working folder or to a folder descriptor, included).
const char* Inside(const char* path) {
  Seam& seam = State();
  if (!seam.watching || path == nullptr) return nullptr;
  const std::string_view text = path;
  // With folder "/tmp/w", "/tmp/w/a" gives "a", while "/tmp/wx" and "w/a" give nullptr: after the
  // prefix, "/tmp/wx" has no '/' and "w/a" does not start with it. The result points into the
  // caller's own string.
  if (!text.starts_with(seam.folder)) return nullptr;
  const std::string_view rest = text.substr(seam.folder.size());
  // Points at the terminating zero, so the watched folder itself is named "".
  if (rest.empty()) return path + text.size();
  return rest[0] == '/' ? path + seam.folder.size() + 1 : nullptr;
}

// Logs a call on `name`; true when it is the one to fail, with errno set
// (otherwise errno is left as it was).
bool Count(const char* op, std::string_view name) {
  // errno is saved because the wrapped call has not run yet; a call that is not chosen must leave
  // errno as the caller had it.
  Seam& seam = State();
  const int saved = errno;
  // The first call after Watch gets 1; with FailCall(3, ENOSPC), the third logged call is marked
  // failed and leaves errno at ENOSPC.
  SeamCall& call = seam.calls.emplace_back(SeamCall{op, std::string(name), ++seam.counted});
  if (call.number != seam.failAt) {
    errno = saved;
    return false;
  }
  call.failed = true;
  errno = seam.error;
  return true;
}

// True only for a path inside the watched folder whose call is the chosen one.
bool CountPath(const char* op, const char* path) {
  const char* name = Inside(path);
  return name != nullptr && Count(op, name);
}

// Descriptors are counted while watching only; they are tracked until closed.
const std::string* Tracked(int fd) {
  const auto it = State().descriptors.find(fd);
  return it == State().descriptors.end() ? nullptr : &it->second;
}

// A tracked descriptor is logged only while watching, so one opened during an earlier watch is
// counted again under a later Watch, still under its old name.
bool CountDescriptor(const char* op, int fd) {
  const std::string* name = Tracked(fd);
  return name != nullptr && State().watching && Count(op, *name);
}

void Track(int fd, const char* name) {
  // A failed open (negative fd) is not tracked; a descriptor number reused after a close
  // overwrites its entry.
  if (fd >= 0 && name != nullptr) State().descriptors[fd] = name;
}

// RTLD_NEXT finds the definition that follows this object in the lookup order, so each wrapper
// forwards without calling itself.
template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Declares a function-local static, so each wrapper resolves its next definition once, on its
// first call.
#define NEXT(name) static const auto next = Next<name##_type*>(#name)

// The types of the calls as the C library defines them.
using open_type = int(const char*, int, ...);
using open64_type = int(const char*, int, ...);
using openat_type = int(int, const char*, int, ...);
using openat64_type = int(int, const char*, int, ...);
using read_type = ssize_t(int, void*, size_t);
using pread_type = ssize_t(int, void*, size_t, off_t);
using pread64_type = ssize_t(int, void*, size_t, off64_t);
using write_type = ssize_t(int, const void*, size_t);
using close_type = int(int);
using fsync_type = int(int);
using fdatasync_type = int(int);
using rename_type = int(const char*, const char*);
using renameat_type = int(int, const char*, int, const char*);
using mkdir_type = int(const char*, mode_t);
using unlink_type = int(const char*);
using opendir_type = DIR*(const char*);
using readdir_type = dirent*(DIR*);
using readdir64_type = dirent64*(DIR*);
using closedir_type = int(DIR*);
using stat_type = int(const char*, struct stat*);
using stat64_type = int(const char*, struct stat64*);
using fstat_type = int(int, struct stat*);
using fstat64_type = int(int, struct stat64*);
using lstat_type = int(const char*, struct stat*);
using lstat64_type = int(const char*, struct stat64*);

// The mode argument is present only with O_CREAT or O_TMPFILE; reading it otherwise would read a
// variadic argument that was never passed. O_TMPFILE is compared as a whole because its value
// includes the O_DIRECTORY bit, which alone asks for no mode. The mode arrives promoted, so it is
// read as unsigned.
mode_t ModeArgument(int flags, va_list arguments) {
  const bool takesMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return takesMode ? static_cast<mode_t>(va_arg(arguments, unsigned)) : 0;
}

// The chosen call fails before anything is opened, so nothing is created. Track calls Inside
// again, so the descriptor is tracked only if the seam is watching when the open returns.
template <typename Open>
int OpenCounted(const char* op, Open open, const char* path, int flags, mode_t mode) {
  if (CountPath(op, path)) return -1;
  const int fd = open(path, flags, mode);
  Track(fd, Inside(path));
  return fd;
}

template <typename Dirent, typename Read>
Dirent* ReadEntry(const char* op, Read read, DIR* stream) {
  const auto it = State().streams.find(stream);
  // Streams opened elsewhere, and every stream while not watching, pass straight through without a
  // number.
  if (it == State().streams.end() || !State().watching) return read(stream);
  // The failed call reads no entry; the others are logged under the entry
  // they read ("" at the end), so a test can tell what a listing saw.
  if (State().counted + 1 == State().failAt) {
    // The chosen call is checked before reading, so it consumes no entry. Count sets errno to the
    // chosen error, and a nullptr with errno changed is how readdir reports an error rather than
    // the end of the listing.
    Count(op, "");
    return nullptr;
  }
  Dirent* entry = read(stream);
  // This Count cannot fail because the chosen number was ruled out above, and it keeps the errno
  // that the read left.
  Count(op, entry != nullptr ? entry->d_name : "");
  return entry;
}

}  // namespace

namespace FileSeam {

// Forgets the log and the numbering but keeps tracked descriptors and streams; the error chosen
// earlier stays, and it matters only once FailCall picks a number.
void Watch(const std::string& folder) {
  Seam& seam = State();
  seam.folder = folder;
  seam.counted = 0;
  seam.failAt = 0;
  seam.calls.clear();
  seam.watching = true;
}

// Must follow Watch, which resets failAt to 0; a number already passed never matches.
void FailCall(size_t number, int error) {
  State().failAt = number;
  State().error = error;
}

// Tracked descriptors and streams are kept, so OpenInside still lists what was left open after
// Stop.
std::vector<SeamCall> Stop() {
  Seam& seam = State();
  seam.watching = false;
  seam.failAt = 0;
  return std::exchange(seam.calls, {});
}

// Entries read "fd " or "folder " followed by the name, descriptors first, each group in its map's
// key order.
std::vector<std::string> OpenInside() {
  std::vector<std::string> names;
  for (const auto& [fd, name] : State().descriptors) names.push_back("fd " + name);
  for (const auto& [stream, name] : State().streams) names.push_back("folder " + name);
  return names;
}

}  // namespace FileSeam
}  // namespace Zorv::Testing

using namespace Zorv::Testing;

// Seen by the libraries the program loads (the build hides symbols by default).
#pragma GCC visibility push(default)
extern "C" {

int open(const char* path, int flags, ...) {
  NEXT(open);
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenCounted("open", next, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  NEXT(open64);
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenCounted("open64", next, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  NEXT(openat);
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  // The lambda ignores the path it receives and passes dirfd with the captured path. A path
  // relative to dirfd is never inside by Inside's rule, so such opens are neither counted nor
  // tracked.
  return OpenCounted(
      "openat", [&](const char*, int f, mode_t m) { return next(dirfd, path, f, m); }, path, flags,
      mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  NEXT(openat64);
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenCounted(
      "openat64", [&](const char*, int f, mode_t m) { return next(dirfd, path, f, m); }, path,
      flags, mode);
}

// Only descriptors tracked from an open inside are counted; all others go straight to the next
// read.
ssize_t read(int fd, void* buffer, size_t size) {
  NEXT(read);
  return CountDescriptor("read", fd) ? -1 : next(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  NEXT(pread);
  return CountDescriptor("pread", fd) ? -1 : next(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
  NEXT(pread64);
  return CountDescriptor("pread64", fd) ? -1 : next(fd, buffer, size, offset);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  NEXT(write);
  return CountDescriptor("write", fd) ? -1 : next(fd, buffer, size);
}

int fsync(int fd) {
  NEXT(fsync);
  return CountDescriptor("fsync", fd) ? -1 : next(fd);
}

int fdatasync(int fd) {
  NEXT(fdatasync);
  return CountDescriptor("fdatasync", fd) ? -1 : next(fd);
}

int close(int fd) {
  NEXT(close);
  // The descriptor is counted, then forgotten and really closed even when the call is chosen to
  // fail. This way no descriptor leaks, and a later open that reuses the number starts untracked.
  const bool fail = CountDescriptor("close", fd);
  State().descriptors.erase(fd);
  // When the call fails, saved holds the chosen error that Count set; it is put back because the
  // real close may change errno.
  const int saved = errno;
  const int result = next(fd);
  if (!fail) return result;
  errno = saved;
  return -1;
}

int rename(const char* from, const char* to) noexcept {
  NEXT(rename);
  // The call is counted once if either name is inside, and logged under the source's name when
  // that is inside, else under the target's.
  const bool inside = Inside(from) != nullptr || Inside(to) != nullptr;
  if (inside && Count("rename", Inside(from) != nullptr ? Inside(from) : Inside(to))) return -1;
  return next(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
  NEXT(renameat);
  const char* fromInside = Inside(from);
  const char* toInside = Inside(to);
  const char* name = fromInside != nullptr ? fromInside : toInside;
  // Names relative to the folder descriptors are not inside by Inside's rule, so only absolute
  // paths are counted.
  if (name != nullptr && Count("renameat", name)) return -1;
  return next(fromDir, from, toDir, to);
}

int mkdir(const char* path, mode_t mode) noexcept {
  NEXT(mkdir);
  return CountPath("mkdir", path) ? -1 : next(path, mode);
}

int unlink(const char* path) noexcept {
  NEXT(unlink);
  // Logged with number 0 and never counted, so unlinks do not shift the numbers that a test picks
  // to fail.
  if (const char* name = Inside(path)) State().calls.push_back(SeamCall{"unlink", name, 0});
  return next(path);
}

DIR* opendir(const char* path) {
  NEXT(opendir);
  if (CountPath("opendir", path)) return nullptr;
  DIR* stream = next(path);
  // The stream is tracked under its folder-relative name, which is "" for the watched folder
  // itself.
  if (stream != nullptr && Inside(path) != nullptr) State().streams[stream] = Inside(path);
  return stream;
}

dirent* readdir(DIR* stream) {
  NEXT(readdir);
  return ReadEntry<dirent>("readdir", next, stream);
}

dirent64* readdir64(DIR* stream) {
  NEXT(readdir64);
  return ReadEntry<dirent64>("readdir64", next, stream);
}

int closedir(DIR* stream) {
  NEXT(closedir);
  const auto it = State().streams.find(stream);
  // Follows the same order as close: count, forget, release, then restore the chosen errno.
  const bool fail =
      it != State().streams.end() && State().watching && Count("closedir", it->second);
  if (it != State().streams.end()) State().streams.erase(it);
  const int saved = errno;
  const int result = next(stream);
  if (!fail) return result;
  errno = saved;
  return -1;
}

int stat(const char* path, struct stat* status) noexcept {
  NEXT(stat);
  return CountPath("stat", path) ? -1 : next(path, status);
}

int stat64(const char* path, struct stat64* status) noexcept {
  NEXT(stat64);
  return CountPath("stat64", path) ? -1 : next(path, status);
}

int lstat(const char* path, struct stat* status) noexcept {
  NEXT(lstat);
  return CountPath("lstat", path) ? -1 : next(path, status);
}

int lstat64(const char* path, struct stat64* status) noexcept {
  NEXT(lstat64);
  return CountPath("lstat64", path) ? -1 : next(path, status);
}

int fstat(int fd, struct stat* status) noexcept {
  NEXT(fstat);
  return CountDescriptor("fstat", fd) ? -1 : next(fd, status);
}

int fstat64(int fd, struct stat64* status) noexcept {
  NEXT(fstat64);
  return CountDescriptor("fstat64", fd) ? -1 : next(fd, status);
}

}  // extern "C"
#pragma GCC visibility pop
