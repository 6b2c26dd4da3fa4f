/*
 * Gets the calling thread's kernel id and the process id, and reads the executable path from the
 * /proc/self/exe link.
 */
#include "platform/process.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace Zorv::Platform {

uint64_t CurrentThreadId() {
  // thread_local keeps the id, so each thread makes the system call once.
  thread_local const uint64_t id = static_cast<uint64_t>(syscall(SYS_gettid));
  return id;
}

uint64_t CurrentProcessId() {
  return static_cast<uint64_t>(::getpid());
}

std::string ExecutablePath() {
  char path[PATH_MAX];
  // readlink writes no NUL, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0) return {};
  return std::string(path, static_cast<size_t>(length));
}

}  // namespace Zorv::Platform
