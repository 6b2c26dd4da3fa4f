// FileSeam: counts the file calls made inside one folder and fails a chosen one.
//
//   FileSeam::Watch(replays);         // count the calls inside this folder
//   FileSeam::FailCall(3, ENOSPC);    // the third counted call fails with ENOSPC
//   ... drive the plug-in ...
//   std::vector<SeamCall> calls = FileSeam::Stop();
//
// This program defines the C library's file calls (open, read, write, close,
// rename, mkdir, opendir, readdir, stat, ... listed in file_seam.symbols) and
// exports them, so a library it loads binds to them ahead of the C library
// and of the sanitizer runtime. Each forwards to the next definition. While
// watching, a call on an absolute path inside the folder (the folder itself
// included), or on a descriptor or folder stream opened there, is logged and
// numbered from 1; the numbered call chosen fails without doing its work:
// errno is set and the call's failure value returned. close and closedir
// release the descriptor first, as the system does when a close fails.
// unlink is logged without a number and never fails. Relative paths are
// neither counted nor failed.
//
// The seam keeps one state for the process: one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Zorv::Testing {

struct SeamCall {
  std::string op;     // "open", "write", "readdir", ...
  std::string name;   // inside the folder: "" for the folder itself, else the
                      // file's name; for readdir, the entry it returned
  size_t number = 0;  // 1, 2, ... in call order; 0 for unlink
  bool failed = false;
};

namespace FileSeam {

// Starts counting the calls inside `folder` (absolute, without a trailing
// "/"), with no failure chosen; forgets an earlier log.
void Watch(const std::string& folder);
// Fails the numbered call `number` with `error`; 0 fails none.
void FailCall(size_t number, int error);
// Stops counting and failing; the calls logged since Watch.
std::vector<SeamCall> Stop();
// Descriptors and folder streams opened inside the watched folder and not
// closed yet, by the name they were opened with.
std::vector<std::string> OpenInside();

}  // namespace FileSeam
}  // namespace Zorv::Testing
