#include "platform/debugger_output.h"

namespace Zorv::Platform {

// POSIX has no debugger output channel.
bool HasDebuggerOutput() {
  return false;
}

void WriteToDebugger(const char*) {}

}  // namespace Zorv::Platform
