// DownloaderSubmodule::WriteFile: a downloaded replay appears in the folder
// whole or not at all.
//
// The file is not synced to disk: a replay is a copy of the server's, and a
// sync of 100 MiB doubled a download's time. After a power cut the file may be
// short, as any file written without a sync; the folder scan skips a short
// replay as it skips any broken one, and the game can be downloaded again.
#include <string>
#include <string_view>

#include "platform/replace_file.h"
#include "replays/store/downloader_submodule.h"

namespace Zorv::Client::Replays {

MaybeType<Failure, void> DownloaderSubmodule::WriteFile(const std::string& path,
                                                        std::string_view bytes) {
  const Platform::ReplaceFileResult result = Platform::ReplaceFile(path, bytes);
  switch (result.failedStep) {
    case Platform::ReplaceStep::kNone:
      return {};
    case Platform::ReplaceStep::kCreate:
      return MakeFailureText(0, "could not open file for writing");
    case Platform::ReplaceStep::kWrite:
      return MakeFailureText(0, "only wrote " + std::to_string(result.written) + "/" +
                                    std::to_string(bytes.size()) + " bytes to file");
    case Platform::ReplaceStep::kClose:
      return MakeFailureText(0, "could not close file");
    case Platform::ReplaceStep::kMove:
      break;
  }
  return MakeFailureText(0, "could not replace file");
}

}  // namespace Zorv::Client::Replays
