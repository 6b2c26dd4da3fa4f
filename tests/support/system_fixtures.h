// System objects that some tests make and not every system has: FIFOs,
// symbolic links (links to device files among them) and a limit on the size
// of the files a process writes; and the count of the files the process holds
// open, in the system's own terms. A test that needs an object skips, saying
// why, where the system has none:
//
//   SKIP_WITHOUT(Fifos);
//   ASSERT_TRUE(Zorv::Testing::MakeFifo(folder.path() + "/fifo"));
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#ifdef _WIN32
// The two calls are declared here rather than through <windows.h>, whose
// macros would rename the project's ReplaceFile and version calls in every
// test that includes this header.
extern "C" __declspec(dllimport) void* __stdcall GetCurrentProcess();
extern "C" __declspec(dllimport) int __stdcall GetProcessHandleCount(void* process,
                                                                     unsigned long* count);
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#endif

namespace Zorv::Testing {

enum class SystemObject { Fifos, SymbolicLinks, FileSizeLimits };

#ifdef _WIN32

// Windows has no FIFOs in the file system, creating a link takes a privilege
// tests cannot count on, and a process cannot cap the size of its files.
inline bool SystemHas(SystemObject) {
  return false;
}
inline bool MakeFifo(const std::string&) {
  return false;
}
inline bool MakeSymlink(const std::string&, const std::string&) {
  return false;
}

class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t) {}
};

// The process's handles: a file left open shows as one more.
inline size_t OpenFileCount() {
  unsigned long count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

#else

inline bool SystemHas(SystemObject) {
  return true;
}
inline bool MakeFifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}
// A link at `link` to `target`, which need not exist.
inline bool MakeSymlink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

// Files larger than `bytes` cannot be written while this lives (writes past
// it fail with EFBIG), even for root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

// The process's open descriptors.
inline size_t OpenFileCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

#endif

}  // namespace Zorv::Testing

// Skips the running test, with the reason, where the system lacks `object`
// (a SystemObject enumerator).
#define SKIP_WITHOUT(object)                                              \
  if (!::Zorv::Testing::SystemHas(::Zorv::Testing::SystemObject::object)) \
  GTEST_SKIP() << "this system has no " #object " for the test to make"
