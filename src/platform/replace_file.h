// ReplaceFile: puts new bytes at a path as a whole file, atomically.
//
//   ReplaceFileResult result = ReplaceFile(folder + "/NA1-42.trec", body);
//   if (result.failedStep != ReplaceStep::kNone) { ... }  // the earlier file is intact
//
// The bytes go to a new file with a temporary name in the target's folder,
// which is then moved over the target in one step. Whatever fails, the file
// that was at the target before is left as it was and the temporary file is
// removed. Whatever is at the target (a file, or a link: the link itself, never
// what it points to) is replaced; a folder at the target is not, and fails the
// move. The temporary name starts with ".pex-" and ends in ".part", so it never
// looks like a replay.
//
// The new file is not synced to disk: after a power cut it may be short, as
// any file written without a sync.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Zorv::Platform {

// The step at which a replacement failed.
enum class ReplaceStep {
  kNone,    // success: the target holds exactly the new bytes
  kCreate,  // no temporary file could be created (or the path names no file)
  kWrite,   // fewer bytes than given could be written
  kClose,   // the temporary file could not be closed
  kMove,    // the temporary file could not be moved over the target
};

struct ReplaceFileResult {
  ReplaceStep failedStep = ReplaceStep::kNone;
  size_t written = 0;  // bytes written to the temporary file
};

// `path` is UTF-8; one holding a NUL fails at kCreate.
ReplaceFileResult ReplaceFile(const std::string& path, std::string_view bytes);

}  // namespace Zorv::Platform
