// TemporaryFileName: a fresh name for a temporary file of a folder, for the
// implementations of ReplaceFile.
//
// ".pex-", eight letters or digits, ".part": short whatever the folder, hidden
// on POSIX, and never taken for a replay. The letters mix the process id, a
// clock reading and a counter, so two calls, in one process or two, almost
// never give the same name; callers still create the file exclusively and
// try again on a collision.
#pragma once

#include <string>

namespace Zorv::Platform {

// `folder` ends with its separator, or is empty for the working folder.
std::string TemporaryFileName(const std::string& folder);

// The folder part of `path` up to and including its last character that is
// one of `separators`, or "" for a bare name: the folder for a temporary
// file beside `path`.
std::string FolderPartOf(const std::string& path, const char* separators);

// How often a caller tries fresh names before giving up: names collide only
// with files left by someone else, so a few tries suffice unless the folder
// cannot take files at all.
inline constexpr int kTemporaryNameTries = 64;

}  // namespace Zorv::Platform
