/*
 * Windows always reports a debugger channel and sends text through OutputDebugStringA.
 */
#include "platform/debugger_output.h"

#include <windows.h>

namespace Zorv::Platform {

bool HasDebuggerOutput() {
  return true;
}

void WriteToDebugger(const char* text) {
  ::OutputDebugStringA(text);
}

}  // namespace Zorv::Platform
