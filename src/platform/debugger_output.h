// WriteToDebugger: one text to the debugger's output channel of the process.
// Where the system has no such channel (POSIX) the text goes nowhere.
#pragma once

namespace Zorv::Platform {

// True where WriteToDebugger reaches a debugger channel; callers may skip
// preparing texts that would go nowhere.
bool HasDebuggerOutput();

// REQUIRES: `text` ends with a NUL.
void WriteToDebugger(const char* text);

}  // namespace Zorv::Platform
