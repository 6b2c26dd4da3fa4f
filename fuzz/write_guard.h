// WriteGuard: keeps a fuzz target's writes inside one folder and says when
// something tried to write elsewhere.
//
// The program defines the C library's calls that change the file system
// (mkdir, open and openat with a write flag, creat, rename, unlink, rmdir,
// link, symlink, truncate and their *at forms) and exports them, so they take
// the place of the C library's for the whole process, a library loaded later
// included. While a guard is armed, such a call on a path outside its folder
// is refused (EACCES, nothing happens) and remembered; unarmed, every call
// goes through as usual.
//
//   WriteGuard::Arm(root);
//   ... code under test ...
//   const std::string stray = WriteGuard::Disarm();  // empty: nothing strayed
#pragma once

#include <string>

namespace Zorv::Fuzz::WriteGuard {

// Refuses writes outside `root` (an absolute folder, symbolic links resolved)
// from now on. REQUIRES: not armed.
void Arm(const std::string& root);
// Lets every write through again. Answers the first path refused while armed
// ("rename /a -> /b" style, with the call's name), or the empty text.
std::string Disarm();

}  // namespace Zorv::Fuzz::WriteGuard
