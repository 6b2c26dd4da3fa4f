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
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <process.h>

// The calls are declared here rather than through <windows.h>, whose
// macros would rename the project's ReplaceFile and version calls in every
// test that includes this header.
extern "C" __declspec(dllimport) void* __stdcall GetCurrentProcess();
extern "C" __declspec(dllimport) void* __stdcall GetModuleHandleW(const wchar_t* name);
extern "C" __declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
extern "C" __declspec(dllimport) void* __stdcall GetProcessHeap();
extern "C" __declspec(dllimport) int __stdcall HeapFree(void* heap, unsigned long flags, void* block);
extern "C" __declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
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

// A link at `link` to the existing file `target`, for tests of what replaces
// or reads through a link; false where none can be made. Windows makes one
// only with a privilege tests cannot count on, and Wine answers that call
// without making any; under Wine a link of the Unix file system, made by the
// system's ln, shows to the program as the file it points to.
inline bool MakeFileLink(const std::string& target, const std::string& link) {
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  const auto toUnix = reinterpret_cast<ToUnix>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
  if (!toUnix) return false;
  auto unixPath = [&](const std::string& path) {
    const std::wstring wide = std::filesystem::path(std::u8string(path.begin(), path.end())).wstring();
    char* converted = toUnix(wide.c_str());
    const std::string result = converted ? converted : "";
    if (converted) HeapFree(GetProcessHeap(), 0, converted);
    return result;
  };
  const std::string from = unixPath(target);
  const std::string to = unixPath(link);
  if (from.empty() || to.empty()) return false;
  // Wine starts a Unix program without waiting for it: the link is awaited.
  // The arguments are joined into one command line, which Wine splits again.
  const std::string quotedFrom = "\"" + from + "\"";
  const std::string quotedTo = "\"" + to + "\"";
  if (_spawnl(_P_WAIT, "/bin/ln", "ln", "-s", quotedFrom.c_str(), quotedTo.c_str(), nullptr) < 0) {
    return false;
  }
  const std::filesystem::path made(std::u8string(link.begin(), link.end()));
  for (int i = 0; i < 500 && !std::filesystem::exists(made); ++i) Sleep(10);
  return std::filesystem::exists(made);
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
// A link at `link` to the existing file `target`.
inline bool MakeFileLink(const std::string& target, const std::string& link) {
  return MakeSymlink(target, link);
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
