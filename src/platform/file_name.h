// Names of files that the system gives a meaning of its own, so that a file
// created under that name would be something else or land somewhere else.
//
// On Windows these are the reserved device names (CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM0-COM9 and LPT0-LPT9, also with the superscript digits 1-3), in
// any case, alone or before an extension and trailing spaces ("nul.txt",
// "Com1 .trec"); names that end in a dot or a space, which the system trims;
// and names holding < > : " | ? * or a control character. POSIX gives no
// name such a meaning.
#pragma once

#include <string_view>

namespace Zorv::Platform {

// True when `name`, one component of a path, is reserved on this system.
bool IsReservedFileName(std::string_view name);

// The Windows rules, on every system.
bool IsWindowsReservedFileName(std::string_view name);

}  // namespace Zorv::Platform
