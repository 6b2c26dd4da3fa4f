// The replay folder as the settings give it, checked and written one way
// before the plug-in uses it.
//
//   const ReplayFolderCheck checked = CheckReplayFolder(setting);
//   if (checked.refusal) Log(..., PrintableText(setting).c_str(), checked.refusal);
//   else use(checked.folder);  // "C:\R\x" becomes "C:/R/x"
//
// Every "\" is written as "/", as the folder creation and the path joins
// already read it, so that the folder is tested, listed, created and joined
// under one name. A text holding a NUL character is refused: the system would
// read it as the shorter path before the NUL, some other file or folder. A
// text that is not valid UTF-8 is refused too: paths are UTF-8 throughout.
#pragma once

#include <string>
#include <string_view>

namespace Zorv::Client::Replays {

struct ReplayFolderCheck {
  std::string folder;             // the folder to use; empty when refused
  const char* refusal = nullptr;  // why the text cannot be a folder, or null
};

ReplayFolderCheck CheckReplayFolder(std::string_view text);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing beyond U+10FFFF).
bool IsValidUtf8(std::string_view text);

// `text` for a log line: control characters, DEL and bytes that are not part
// of valid UTF-8 are written as \xNN, the rest as it is.
std::string PrintableText(std::string_view text);

}  // namespace Zorv::Client::Replays
