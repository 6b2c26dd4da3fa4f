/*
 * Gives a test a tmpfs of a chosen size that only this process reaches. The constructor forks a
 * child that runs Enter to get a private mount namespace and mount the tmpfs. The child reports a
 * Report through one pipe, then blocks reading a second pipe whose write end the object keeps. The
 * parent reaches the mount through the child's root in /proc. The destructor closes that write end
 * so the child exits, taking its namespace and mount with it, and then reaps the child.
 */
#include "faults/small_file_system.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace Zorv::Testing {
namespace {

// What the child reports: the step that failed (kMounted when none) and its errno.
enum Step : int { kMounted, kNamespace, kUserMap, kPrivate, kMount };

struct Report {
  int step = kNamespace;
  int error = 0;
};

// Writes the whole text in a single write and counts a short write as failure; the /proc uid_map
// and gid_map files take their content in one write.
bool WriteText(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto length = static_cast<ssize_t>(std::strlen(text));
  const bool written = ::write(fd, text, static_cast<size_t>(length)) == length;
  return ::close(fd) == 0 && written;
}

// In the forked child: system calls only.
Report Enter(const char* folder, const char* options, const char* uidMap, const char* gidMap) {
  if (::unshare(CLONE_NEWNS) != 0) {
    // Not allowed to make a mount namespace: as root of a user namespace.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return {kNamespace, errno};
    // setgroups must be denied before an unprivileged process may write gid_map; each map makes
    // uid or gid 0 inside stand for the caller's own, e.g. "0 1000 1".
    if (!WriteText("/proc/self/setgroups", "deny") || !WriteText("/proc/self/uid_map", uidMap) ||
        !WriteText("/proc/self/gid_map", gidMap)) {
      return {kUserMap, errno};
    }
  }
  // Mounts below stay in this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return {kPrivate, errno};
  // For tmpfs the source name is only a label; the options carry the size limit and the mode.
  if (::mount("pex-small", folder, "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) {
    return {kMount, errno};
  }
  return {kMounted, 0};
}

std::string Explain(const Report& report) {
  const char* step = report.step == kNamespace ? "no mount namespace (unshare)"
                     : report.step == kUserMap ? "no user namespace mapping"
                     : report.step == kPrivate ? "mounts cannot be made private"
                                               : "no tmpfs mount";
  return std::string(step) + ": " + std::strerror(report.error);
}

}  // namespace

SmallFileSystem::SmallFileSystem(const std::string& folder, size_t bytes) {
  // For 65536 bytes the options read "size=65536,mode=0700". Every string is built before fork so
  // that the child makes only system calls.
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  char uidMap[64];
  char gidMap[64];
  std::snprintf(uidMap, sizeof uidMap, "0 %u 1", static_cast<unsigned>(::getuid()));
  std::snprintf(gidMap, sizeof gidMap, "0 %u 1", static_cast<unsigned>(::getgid()));
  // ready carries the child's Report. hold carries no data: only its end-of-file matters, which
  // comes once every write end is closed.
  int ready[2];
  int hold[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    whyNot_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  if (::pipe2(hold, O_CLOEXEC) != 0) {
    whyNot_ = std::string("pipe: ") + std::strerror(errno);
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  const pid_t parent = ::getpid();
  child_ = ::fork();
  if (child_ == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    // Gone with this process, should it end without a word.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before prctl took effect, in which case no signal would ever come,
    // so the child leaves at once.
    if (::getppid() != parent) ::_exit(1);
    const Report report = Enter(folder.c_str(), options.c_str(), uidMap, gidMap);
    const bool sent = ::write(ready[1], &report, sizeof report) == sizeof report;
    char byte;
    // A mounted child blocks here until read returns 0. The child closed its own write end above,
    // so that happens only when the parent's end closes. A child that failed exits straight away.
    while (sent && report.step == kMounted && ::read(hold[0], &byte, 1) != 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  hold_ = hold[1];
  Report report;
  // The parent has closed its copy of ready's write end, so a child that dies before writing makes
  // read see end-of-file and heard false.
  const bool heard = child_ > 0 && ::read(ready[0], &report, sizeof report) == sizeof report;
  ::close(ready[0]);
  if (child_ < 0) {
    whyNot_ = std::string("fork: ") + std::strerror(errno);
  } else if (!heard) {
    whyNot_ = "the child ended without a word";
  } else if (report.step != kMounted) {
    whyNot_ = Explain(report);
  } else {
    // For example, child 4321 and folder "/tmp/x" give "/proc/4321/root/tmp/x"; through its own
    // root, the parent still sees the folder as it was.
    const std::string reached = "/proc/" + std::to_string(child_) + "/root" + folder;
    std::error_code error;
    if (std::filesystem::is_directory(reached, error)) {
      path_ = reached;
    } else {
      whyNot_ = "the mount cannot be reached at " + reached + ": " + error.message();
    }
  }
}

SmallFileSystem::~SmallFileSystem() {
  // Closing hold first is what releases a mounted child from its read loop; waiting before that
  // would block forever.
  if (hold_ >= 0) ::close(hold_);
  if (child_ > 0) {
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace Zorv::Testing
