#include "platform/trace_system.h"

namespace Zorv::Platform {

// Linux has no tracing facility for the providers to register with.
std::unique_ptr<TraceSystem> OpenTraceSystem() {
  return nullptr;
}

}  // namespace Zorv::Platform
