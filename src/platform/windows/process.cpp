#include "platform/process.h"

#include <windows.h>

#include <vector>

namespace Zorv::Platform {
namespace {

// Longest path the system gives out, terminating NUL included.
constexpr DWORD kMaxModulePath = 32768;

}  // namespace

uint64_t CurrentThreadId() {
  return ::GetCurrentThreadId();
}

uint64_t CurrentProcessId() {
  return ::GetCurrentProcessId();
}

std::string ExecutablePath() {
  // A path that fills the buffer was cut short: try again with a larger one.
  for (DWORD size = MAX_PATH; size <= kMaxModulePath; size *= 2) {
    std::vector<char> path(size);
    const DWORD length = ::GetModuleFileNameA(nullptr, path.data(), size);
    if (length == 0) return {};
    if (length < size) return std::string(path.data(), length);
  }
  return {};
}

}  // namespace Zorv::Platform
