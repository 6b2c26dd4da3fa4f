// SmallFileSystem: a file system of a few KiB over a folder, seen by this
// process alone, for tests of a disk that fills up.
//
//   SmallFileSystem small(folder, 64 << 10);
//   if (!small.ready()) GTEST_SKIP() << small.whyNot();
//   WriteSomething(small.path() + "/big");  // fails with ENOSPC past 64 KiB
//
// A child process enters a mount namespace of its own (as root, or else as
// root of a user namespace of its own) and mounts a tmpfs of the given size
// over `folder` there; nothing else on the machine sees the mount. This
// process reaches it through the child's root, /proc/<child>/root<folder>.
// The namespace is made in a forked child because the system refuses a new
// mount namespace to a process with several threads; the child makes only
// system calls. The file system goes when the object does.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace Zorv::Testing {

class SmallFileSystem {
 public:
  // `folder`: an existing, absolute folder.
  SmallFileSystem(const std::string& folder, size_t bytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool ready() const { return !path_.empty(); }
  // The folder as this process reaches the file system. REQUIRES: ready().
  const std::string& path() const { return path_; }
  // Why no file system could be made, when not ready().
  const std::string& whyNot() const { return whyNot_; }

 private:
  pid_t child_ = -1;
  int hold_ = -1;  // the child lives until this end of a pipe closes
  std::string path_;
  std::string whyNot_;
};

}  // namespace Zorv::Testing
